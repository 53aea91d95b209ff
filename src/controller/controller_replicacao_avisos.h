#pragma once
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "model/tipificacoes.h"

namespace replicador {

// Error mail without a flood: a failure that repeats every cycle is mailed once, and again
// only after it has cleared (a cycle ended without it) or after an hour. What was mailed and
// when is kept in a small file in the program folder, because every `replicador-cli cycle`
// is a process of its own. Pairs replicated side by side share one; its calls may come from
// any thread.
class TAvisosDeErro {
 public:
  static constexpr const char* kFileName = "ERROS_AVISADOS.txt";
  static constexpr std::chrono::seconds kQuietPeriod{3600};

  explicit TAvisosDeErro(TEvLog Mail);
  // Mails Text unless the same Key was mailed less than an hour ago and has not cleared.
  void Avisar(const std::string& Key, const std::string& Text);
  // Ends the cycle: failures not seen in it are taken as cleared.
  void Concluir();
  // Notes a conflict decided in the cycle (its CONFLITO line).
  void Conflito(const std::string& Line);
  // Mails the conflicts noted since the last call, all in one mail; none, no mail. Conflicts
  // are not failures: each cycle that had some says so, however often.
  void AvisarConflitos();
  // Conflicts noted since the last AvisarConflitos.
  size_t Conflitos();

 private:
  void Gravar() const;
  // REQUIRES: mutex_ held.
  void Enviar(const std::string& Text) const;

  std::mutex mutex_;  // the memory, its file and the mail go one call at a time
  TEvLog mail_;
  std::map<std::string, long long> sent_;  // key -> time mailed (seconds since the epoch)
  std::set<std::string> seen_;
  std::vector<std::string> conflitos_;
};

}  // namespace replicador
