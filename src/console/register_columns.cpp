/*
 * Converts between database values and the text the controls show, in both directions.
 * TipoDoCatalogo sorts a catalog type into a column kind, ValorParaExibir writes a value in its
 * displayed form, and ConverterCampo checks text against the kind and gives back either a value or
 * a message naming the field. The date and time forms must agree on both sides, because text that
 * was shown and left untouched is parsed again when its row is posted.
 */
#include "register_columns.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>
#include <limits>

namespace replicador::console {
namespace {

// Firebird counts days from 1858-11-17.
const QDate kDiaZero(1858, 11, 17);
// Must stay a multiple of 1000: both conversions divide it by 1000 as integers to get the
// fractions in a millisecond, here 10.
constexpr int kFracoesPorSegundo = 10000;

TConversao Recusa(const TColuna& coluna, const QString& esperado) {
  return {Value(), "O campo " + coluna.Nome + " espera " + esperado + "."};
}

TConversao Inteiro(const TColuna& coluna, const QString& texto, qint64 minimo, qint64 maximo,
                   const QString& esperado) {
  bool ok = false;
  const qint64 n = texto.toLongLong(&ok);
  // Text that is not a number and a number too large for 64 bits both clear ok, so the range test
  // alone would not catch them.
  if (!ok || n < minimo || n > maximo) return Recusa(coluna, esperado);
  return {Value::Integer(n), {}};
}

TConversao InteiroDoTipo(const TColuna& coluna, const QString& texto) {
  // The name is tested before the type, so the port range replaces the column's wider one: 70000
  // fits in 32 bits but is refused.
  if (coluna.Nome == "PORT")
    return Inteiro(coluna, texto, 1, 65535, "uma porta TCP, um número inteiro de 1 a 65535");
  switch (coluna.tipo) {
    case TColuna::Tipo::Inteiro16:
      return Inteiro(coluna, texto, std::numeric_limits<qint16>::min(),
                     std::numeric_limits<qint16>::max(), "um número inteiro de -32768 a 32767");
    case TColuna::Tipo::Inteiro32:
      return Inteiro(coluna, texto, std::numeric_limits<qint32>::min(),
                     std::numeric_limits<qint32>::max(),
                     "um número inteiro de -2147483648 a 2147483647");
    default:
      return Inteiro(coluna, texto, std::numeric_limits<qint64>::min(),
                     std::numeric_limits<qint64>::max(), "um número inteiro");
  }
}

const QRegularExpression& FormaDeData() {
  static const QRegularExpression forma(R"(^(\d{2})/(\d{2})/(\d{4})$)");
  return forma;
}

// Gives an invalid date both for a wrong form and for a day the calendar lacks; callers match the
// form again to tell them apart.
QDate LerData(const QString& texto) {
  const auto m = FormaDeData().match(texto);
  if (!m.hasMatch()) return {};
  return QDate(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
}

// A date typed in the right form that the calendar does not have (31/02/2026): the operator
// needs to hear that the day is wrong, not that the form is.
TConversao DataInexistente(const TColuna& coluna, const QString& data) {
  return {Value(), "O campo " + coluna.Nome + " recebeu " + data + ", uma data que não existe."};
}

QTime LerHora(const QString& texto) {
  static const QRegularExpression forma(R"(^(\d{2}):(\d{2}):(\d{2})$)");
  const auto m = forma.match(texto);
  if (!m.hasMatch()) return {};
  return QTime(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
}

uint32_t Fracoes(const QTime& hora) {
  // 01:00:00 is 3600000 ms, and times 10 gives 36000000; a whole day stays under 864000000, which
  // fits in 32 bits.
  return static_cast<uint32_t>(hora.msecsSinceStartOfDay()) * (kFracoesPorSegundo / 1000);
}

QTime HoraDeFracoes(uint32_t fracoes) {
  return QTime(0, 0).addMSecs(static_cast<int>(fracoes / (kFracoesPorSegundo / 1000)));
}

}  // namespace

TColuna::Tipo TipoDoCatalogo(int field_type, int sub_type, int scale) {
  // A scaled number is stored as an integer but carries decimals, so it goes to Outro; the
  // whole-number check would refuse a value such as 12.50.
  const bool exato = scale == 0;
  switch (field_type) {
    case 7:
      return exato ? TColuna::Tipo::Inteiro16 : TColuna::Tipo::Outro;
    case 8:
      return exato ? TColuna::Tipo::Inteiro32 : TColuna::Tipo::Outro;
    case 16:
      return exato ? TColuna::Tipo::Inteiro64 : TColuna::Tipo::Outro;
    case 12:
      return TColuna::Tipo::Data;
    case 13:
      return TColuna::Tipo::Hora;
    case 35:
      return TColuna::Tipo::DataHora;
    case 14:
    case 37:
      return TColuna::Tipo::Texto;
    case 261:
      return sub_type == 1 ? TColuna::Tipo::TextoLongo : TColuna::Tipo::Outro;
    default:
      return TColuna::Tipo::Outro;
  }
}

QVariant ValorParaExibir(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Null:
      return {};
    case Value::Kind::Integer:
      // A scaled integer leaves the switch and takes AsString below, as its raw number lacks the
      // decimal point.
      if (value.scale() == 0) return QVariant::fromValue<qlonglong>(value.number());
      break;
    case Value::Kind::Date:
      return kDiaZero.addDays(value.days()).toString("dd/MM/yyyy");
    case Value::Kind::Time:
      return HoraDeFracoes(value.fractions()).toString("HH:mm:ss");
    case Value::Kind::Timestamp:
      return kDiaZero.addDays(value.days()).toString("dd/MM/yyyy") + " " +
             HoraDeFracoes(value.fractions()).toString("HH:mm:ss");
    default:
      break;
  }
  return QString::fromStdString(value.AsString());
}

TConversao ConverterCampo(const TColuna& coluna, const QVariant& entrada) {
  const QString texto = entrada.isNull() ? QString() : entrada.toString();
  // Empty text is null for every type and is tested before trimming: a lone blank stays text in a
  // text column and is refused in an integer one.
  if (texto.isEmpty()) return {Value::Null(), {}};
  switch (coluna.tipo) {
    case TColuna::Tipo::Inteiro16:
    case TColuna::Tipo::Inteiro32:
    case TColuna::Tipo::Inteiro64:
      return InteiroDoTipo(coluna, texto.trimmed());
    case TColuna::Tipo::Data: {
      const QDate data = LerData(texto.trimmed());
      if (!data.isValid() && FormaDeData().match(texto.trimmed()).hasMatch())
        return DataInexistente(coluna, texto.trimmed());
      if (!data.isValid()) return Recusa(coluna, "uma data no formato dd/mm/aaaa");
      return {Value::FromDate(data.year(), data.month(), data.day()), {}};
    }
    case TColuna::Tipo::Hora: {
      const QTime hora = LerHora(texto.trimmed());
      if (!hora.isValid()) return Recusa(coluna, "uma hora no formato hh:mm:ss");
      return {Value::Time(Fracoes(hora)), {}};
    }
    case TColuna::Tipo::DataHora: {
      const QStringList partes = texto.trimmed().split(' ', Qt::SkipEmptyParts);
      const QDate data = partes.size() == 2 ? LerData(partes[0]) : QDate();
      const QTime hora = partes.size() == 2 ? LerHora(partes[1]) : QTime();
      // Reading partes[0] relies on hora being valid, which needs two parts. 31/02/2026 10:00:00
      // is reported as a date that does not exist, while 31/02/2026 25:00:00 gets the general
      // message about the form.
      if (!data.isValid() && hora.isValid() && FormaDeData().match(partes[0]).hasMatch())
        return DataInexistente(coluna, partes[0]);
      if (!data.isValid() || !hora.isValid())
        return Recusa(coluna, "data e hora no formato dd/mm/aaaa hh:mm:ss");
      return {Value::Timestamp(static_cast<int32_t>(kDiaZero.daysTo(data)), Fracoes(hora)), {}};
    }
    case TColuna::Tipo::Texto:
      // The length is counted in UTF-16 units, and a Tamanho of 0 sets no limit.
      if (coluna.Tamanho > 0 && texto.size() > coluna.Tamanho)
        return Recusa(coluna, "no máximo " + QString::number(coluna.Tamanho) + " caracteres");
      return {Value::Text(texto.toStdString()), {}};
    case TColuna::Tipo::TextoLongo:
      return {Value::TextBlob(texto.toStdString()), {}};
    case TColuna::Tipo::Outro:
      break;
  }
  // A kind without a rule of its own goes on as typed, with no format check here.
  return {Value::Text(texto.toStdString()), {}};
}

}  // namespace replicador::console
