#pragma once
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace replicador {

// An address to listen on, "host:port" ("[::1]:9464" for IPv6).
struct TEnderecoMetricas {
  std::string Host;
  int Port = 0;
};
// Throws Error with one line saying what is wrong with the text.
TEnderecoMetricas LerEnderecoMetricas(const std::string& Texto);

// Serves GET /metrics (the Prometheus text format) on its own threads until destroyed. Each
// scrape calls Render, which must answer from memory: a scrape never waits on a database, and
// a cycle never waits on a scrape.
class TMetricsServer {
 public:
  // Listens at once; throws Error with one line when the address is not one or is in use.
  TMetricsServer(const std::string& Address, std::function<std::string()> Render);
  ~TMetricsServer();
  TMetricsServer(const TMetricsServer&) = delete;
  TMetricsServer& operator=(const TMetricsServer&) = delete;
  int Port() const { return port_; }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// The metrics server a front end starts from its METRICS setting: none when the setting is
// empty or the server cannot start (then Falha gets one line saying why, and the program goes
// on replicating without it).
std::unique_ptr<TMetricsServer> ServirMetricas(
    const std::string& Address, const std::function<void(const std::string&)>& Falha);

}  // namespace replicador
