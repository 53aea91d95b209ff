#include "controller/controller_replicacao_avisos.h"

#include <fstream>

#include "common/program_folder.h"
#include "model/model_log.h"

namespace replicador {
namespace {

long long Agora() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Keys are one line each: line breaks inside them become blanks.
std::string UmaLinha(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

TAvisosDeErro::TAvisosDeErro(TEvLog Mail) : mail_(std::move(Mail)) {
  std::ifstream in(ProgramFile(kFileName));
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    try {
      sent_[line.substr(tab + 1)] = std::stoll(line.substr(0, tab));
    } catch (const std::exception&) {
      // A damaged line only means that error may be mailed once more.
    }
  }
}

void TAvisosDeErro::Avisar(const std::string& Key, const std::string& Text) {
  const std::string key = UmaLinha(Key);
  std::lock_guard lock(mutex_);
  seen_.insert(key);
  const auto found = sent_.find(key);
  const long long now = Agora();
  if (found != sent_.end() && now - found->second < kQuietPeriod.count()) return;
  sent_[key] = now;
  Gravar();
  Enviar(Text);
}

void TAvisosDeErro::Concluir() {
  std::lock_guard lock(mutex_);
  const size_t before = sent_.size();
  std::erase_if(sent_, [&](const auto& entry) { return !seen_.contains(entry.first); });
  if (sent_.size() != before) Gravar();
}

void TAvisosDeErro::Conflito(const std::string& Line) {
  std::lock_guard lock(mutex_);
  conflitos_.push_back(Line);
}

void TAvisosDeErro::AvisarConflitos() {
  std::lock_guard lock(mutex_);
  if (conflitos_.empty()) return;
  std::string text =
      "Conflitos resolvidos no ciclo de replicação (" + std::to_string(conflitos_.size()) + "):";
  // The mail is sent as HTML: one line per conflict needs its break.
  for (const std::string& line : conflitos_) text += "<br>\n" + line;
  conflitos_.clear();
  Enviar(text);
}

size_t TAvisosDeErro::Conflitos() {
  std::lock_guard lock(mutex_);
  return conflitos_.size();
}

// The daily log shows each mail going out and each one that could not go; the caller still
// sees the failure, to report it in the cycle's lines.
void TAvisosDeErro::Enviar(const std::string& Text) const {
  if (!mail_) return;
  GravarLog(">>>>>>>>> Enviando e-mail com o erro encontrado. <<<<<<<<<");
  try {
    mail_(Text);
  } catch (const std::exception& e) {
    GravarLog(std::string("Erro ao enviar email: ") + e.what());
    throw;
  }
}

void TAvisosDeErro::Gravar() const {
  std::ofstream out(ProgramFile(kFileName), std::ios::trunc);
  for (const auto& [key, when] : sent_) out << when << '\t' << key << '\n';
}

}  // namespace replicador
