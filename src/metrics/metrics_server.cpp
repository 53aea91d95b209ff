#include "metrics/metrics_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <charconv>
#include <chrono>

#include "common/error.h"
#include "metrics/metricas.h"

namespace replicador {
namespace {

// A scraper that stops sending is dropped after this long instead of holding a thread.
constexpr int kSegundosDeLeitura = 5;
// Scrapes come one at a time from a Prometheus or two; the machine's cores belong to the cycle.
constexpr size_t kLinhasDeAtendimento = 2;

}  // namespace

TEnderecoMetricas LerEnderecoMetricas(const std::string& Texto) {
  const size_t colon = Texto.rfind(':');
  if (colon == std::string::npos || colon == 0)
    throw Error("METRICS=" + Texto + " não é um endereço host:porta");
  TEnderecoMetricas endereco;
  endereco.Host = Texto.substr(0, colon);
  if (endereco.Host.size() > 2 && endereco.Host.front() == '[' && endereco.Host.back() == ']')
    endereco.Host = endereco.Host.substr(1, endereco.Host.size() - 2);
  const std::string porta = Texto.substr(colon + 1);
  const auto [end, ec] = std::from_chars(porta.data(), porta.data() + porta.size(), endereco.Port);
  if (ec != std::errc() || end != porta.data() + porta.size() || endereco.Port < 1 ||
      endereco.Port > 65535)
    throw Error("METRICS=" + Texto + ": a porta deve ser um número de 1 a 65535");
  return endereco;
}

TMetricsServer::TMetricsServer(const std::string& Address, std::function<std::string()> Render)
    : server_(std::make_unique<httplib::Server>()) {
  const TEnderecoMetricas endereco = LerEnderecoMetricas(Address);
  server_->new_task_queue = [] { return new httplib::ThreadPool(kLinhasDeAtendimento); };
  // Without the library's SO_REUSEPORT, which would let two programs listen on one port and
  // split the scrapes between them: a port in use must refuse.
  server_->set_socket_options([](socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server_->set_read_timeout(kSegundosDeLeitura, 0);
  server_->set_write_timeout(kSegundosDeLeitura, 0);
  server_->Get("/metrics",
               [render = std::move(Render)](const httplib::Request&, httplib::Response& answer) {
                 answer.set_content(render(), "text/plain; version=0.0.4; charset=utf-8");
               });
  if (!server_->bind_to_port(endereco.Host, endereco.Port))
    throw Error("as métricas não podem ser servidas em " + Address +
                ": endereço em uso ou inexistente nesta máquina (METRICS)");
  port_ = endereco.Port;
  thread_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
  // stop() does nothing to a server that is not running yet, which would then listen for ever:
  // wait until it runs (microseconds; bounded in case the thread never gets there).
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_->is_running() && std::chrono::steady_clock::now() < limite)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TMetricsServer::~TMetricsServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<TMetricsServer> ServirMetricas(
    const std::string& Address, const std::function<void(const std::string&)>& Falha) {
  if (Address.empty()) return nullptr;
  try {
    return std::make_unique<TMetricsServer>(
        Address, [] { return PrometheusText(TMetricas::Processo().Retrato()); });
  } catch (const std::exception& e) {
    Falha(std::string("ATENÇÃO: ") + e.what() + "; a replicação segue sem elas");
    return nullptr;
  }
}

}  // namespace replicador
