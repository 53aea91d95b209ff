#pragma once
#include <chrono>
#include <exception>
#include <string>

namespace replicador {

// Why an attach failed, for the operator: one Portuguese phrase (refused, no answer in N s,
// wrong user or password, database file not found, server name unknown) followed by the
// client's own message in parentheses. connectTimeout is the attach's time-out in seconds
// (0: the client's own); tempo how long the failed call took: the client reports a server that
// never answered and one that turned the connection down with the same codes, and only the
// time tells them apart.
std::string MotivoDaFalhaDeConexao(const std::exception& e, int connectTimeout,
                                   std::chrono::milliseconds tempo);

// Any error of a database call, for the operator: the phrase above when the error says why the
// database could not be reached, followed by the client's message; otherwise the message alone
// (the server's own words on a statement it refused).
std::string ExplicarErroDoBanco(const std::exception& e, int connectTimeout,
                                std::chrono::milliseconds tempo);

// The line a cycle writes after a database's "FORA DA REDE" line.
std::string LinhaDoMotivo(const std::string& motivo);

}  // namespace replicador
