#pragma once
#include <QString>
#include <QVariant>
#include <QVector>

#include "model/value.h"

namespace replicador::console {

// A register column as the catalogue describes it: what the console accepts in its field and
// how it shows the stored value.
struct TColuna {
  enum class Tipo {
    Inteiro16,
    Inteiro32,
    Inteiro64,
    Data,
    Hora,
    DataHora,
    Texto,
    TextoLongo,
    Outro
  };
  QString Nome;
  Tipo tipo = Tipo::Outro;
  int Tamanho = 0;  // characters of a CHAR/VARCHAR column; 0 when unbounded
};

// A register read whole: its columns in table order and its rows in the register's order.
struct TTabelaLida {
  QVector<TColuna> Colunas;
  QVector<QVector<QVariant>> Linhas;
};

// The column's type from the catalogue's RDB$FIELD_TYPE, sub-type and scale.
TColuna::Tipo TipoDoCatalogo(int field_type, int sub_type, int scale);

// How a stored value shows in the grid and in its field: integers as numbers, dates as
// dd/mm/aaaa, times as hh:mm:ss, text as it is; NULL as an empty (null) value. Dates and times
// are shown in the very form in which they are typed.
QVariant ValorParaExibir(const Value& value);

// The typed value of a field for its column, or the Portuguese message that names the expected
// format ("O campo DATA espera uma data no formato dd/mm/aaaa."). An empty field is NULL. The
// column PORT of the register of databases takes a TCP port (1 to 65535).
struct TConversao {
  Value valor;
  QString erro;  // empty when the value is accepted
};
TConversao ConverterCampo(const TColuna& coluna, const QVariant& entrada);

}  // namespace replicador::console
