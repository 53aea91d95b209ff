/*
 * Moves SIGTERM and SIGINT from the handler to the event loop through one process-wide pipe. The
 * first successful call creates the pipe before installing the handlers, so a handler finds it
 * open; later calls only add a notifier.
 */
#include "termination_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace replicador::console {
namespace {

int g_pipe[2] = {-1, -1};

void AoSinal(int) {
  const char byte = 1;
  // Nothing else is safe here; a full pipe already holds a pending request.
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
}

}  // namespace

void AoReceberSinalDeTermino(QObject* parent, std::function<void()> acao) {
  if (g_pipe[0] < 0) {
    // Without a pipe the signals keep their present handling and acao is not called.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction sa = {};
    sa.sa_handler = AoSinal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
  }
  auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, parent, [acao = std::move(acao)] {
    char buffer[64];
    // Signals that piled up are drained together and give one call; being non-blocking, the read
    // ends the loop once the pipe is empty.
    while (::read(g_pipe[0], buffer, sizeof buffer) > 0) {
    }
    acao();
  });
}

}  // namespace replicador::console
