#pragma once
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include "register_columns.h"

namespace replicador {
class IModelConexao;
}

namespace replicador::console {

// The statements of the register pages, run on the register store's worker. Column names come
// from the catalogue and always stand quoted, since some are reserved words (ROLE, DATA).
// Every function throws Error with the server's text when the database refuses.

// The whole table with the types of its columns, ordered by one column.
TTabelaLida LerTabela(IModelConexao& conexao, const QString& tabela, const QString& ordem);

// Inserts (a null key) or updates the row with these values; gives the row's key, for an
// insert the one the database assigned.
QVariant GravarLinha(IModelConexao& conexao, const QString& tabela, const QString& chave,
                     const QVariant& valor_chave, const QList<QPair<QString, Value>>& valores);

void ExcluirLinha(IModelConexao& conexao, const QString& tabela, const QString& chave,
                  const QVariant& valor_chave);

// Rows still waiting in the replicator's cache.
qint64 ContarPendentes(IModelConexao& conexao);

}  // namespace replicador::console
