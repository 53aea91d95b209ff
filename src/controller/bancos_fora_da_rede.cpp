/*
 * Keeps two INI records with one section per register ID: databases that could not be reached, and
 * databases that are slow to connect. From the first it derives a growing pause between attempts,
 * so that an absent database is not tried every cycle. Both are updated by reading the file,
 * dropping IDs no longer registered, merging the new results and rewriting the whole file only
 * when something changed. The remaining functions turn the records into waiting times and operator
 * messages.
 */
#include "controller/bancos_fora_da_rede.h"

#include <algorithm>
#include <charconv>
#include <functional>

#include "common/atomic_file.h"
#include "common/ini_file.h"
#include "common/side_by_side.h"
#include "common/sql_text.h"
#include "model/firebird/fb_attach_config.h"

namespace replicador {
namespace {

// The pause after the first failure, which PassoDeEspera doubles for each further one.
constexpr std::chrono::seconds kPrimeiroPasso{15};

std::optional<long long> Numero(const IniFile& ini, const std::string& section, const char* key) {
  const std::optional<std::string> text = ini.Read(section, key);
  if (!text) return std::nullopt;
  long long value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // The whole text must be a number: "12x", an empty value and one too large for long long all
  // count as absent.
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// Reads each section of the file named by a register ID; a missing or unreadable file has none.
void CadaRegistro(
    const std::string& Path,
    const std::function<void(const IniFile&, const std::string& Secao, int Id)>& Ler) {
  IniFile ini;
  try {
    ini = IniFile::Load(Path);
  } catch (const std::exception&) {
    return;
  }
  for (const std::string& section : ini.Sections()) {
    int id = 0;
    const auto [end, ec] = std::from_chars(section.data(), section.data() + section.size(), id);
    // Sections whose name is not entirely an integer are skipped, so "7" is read and "7a" is not.
    if (ec == std::errc() && end == section.data() + section.size()) Ler(ini, section, id);
  }
}

// Each value is one line of the file.
std::string UmaLinha(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

std::string DataHora(std::time_t moment) {
  // localtime_r fills this local struct instead of a buffer shared between threads.
  std::tm local{};
  localtime_r(&moment, &local);
  char text[32];
  std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &local);
  return text;
}

std::string Proxima(const TForaDaRede& Banco, int EsperaMaxima) {
  // Without a maximum there is no pause, so there is no time to show.
  return EsperaMaxima > 0 ? DataHora(ProximaTentativa(Banco, EsperaMaxima))
                          : std::string("NO PRÓXIMO CICLO");
}

void Gravar(const std::string& Path, const TBancosForaDaRede& Bancos) {
  // Starts from an empty INI, so a database removed from the map also disappears from the file.
  IniFile ini;
  for (const auto& [id, banco] : Bancos) {
    const std::string section = std::to_string(id);
    ini.WriteString(section, "ALVO", UmaLinha(banco.Alvo));
    ini.WriteString(section, "DESDE", std::to_string(banco.Desde));
    ini.WriteString(section, "ULTIMA", std::to_string(banco.Ultima));
    ini.WriteString(section, "FALHAS", std::to_string(banco.Falhas));
    ini.WriteString(section, "MOTIVO", UmaLinha(banco.Motivo));
  }
  WriteFileAtomically(Path, ini.ToString());
}

}  // namespace

// The attach settings are part of the target: changing one makes it a different target, which ends
// the pause and starts a new run of failures.
std::string AlvoDaConexao(const TTipsConexao& Tips) {
  const std::string alvo = Tips.Server + "/" + Tips.Port + ":" + Tips.Database;
  std::string como = AttachConfig(Tips);
  if (como.empty()) return alvo;
  std::replace(como.begin(), como.end(), '\n', ';');  // the record keeps one line a value
  return alvo + " | " + como;
}

std::chrono::seconds PassoDeEspera(int Falhas, int EsperaMaxima) {
  if (EsperaMaxima <= 0 || Falhas <= 0) return std::chrono::seconds(0);
  const std::chrono::seconds maximo(EsperaMaxima);
  std::chrono::seconds passo = kPrimeiroPasso;
  // With a maximum of 100 s, failures 1 to 4 give 15, 30, 60 and 100 s, the last cut down from
  // 120. Stopping at the maximum also keeps a very large failure count from overflowing the step.
  for (int i = 1; i < Falhas && passo < maximo; ++i) passo *= 2;
  return std::min(passo, maximo);
}

std::time_t ProximaTentativa(const TForaDaRede& Banco, int EsperaMaxima) {
  // A third failure at second 1000 with a maximum of 100 s gives 1060.
  return Banco.Ultima + static_cast<std::time_t>(PassoDeEspera(Banco.Falhas, EsperaMaxima).count());
}

bool EmEspera(const TForaDaRede& Banco, const std::string& Alvo, int EsperaMaxima,
              std::time_t Agora) {
  // A clock set back to before the last failure ends the pause, which could otherwise last far
  // longer than the maximum. The end is exclusive: at the very second of the next attempt the
  // database is tried.
  return Banco.Alvo == Alvo && Agora >= Banco.Ultima &&
         Agora < ProximaTentativa(Banco, EsperaMaxima);
}

TBancosForaDaRede LerForaDaRede(const std::string& Path) {
  TBancosForaDaRede bancos;
  CadaRegistro(Path, [&bancos](const IniFile& ini, const std::string& section, int id) {
    const auto desde = Numero(ini, section, "DESDE");
    const auto ultima = Numero(ini, section, "ULTIMA");
    const auto falhas = Numero(ini, section, "FALHAS");
    const auto alvo = ini.Read(section, "ALVO");
    // A record lacking one of these values is ignored as a whole, so its database is simply tried
    // again; only MOTIVO may be missing. The upper bound makes the cast of Falhas to int exact.
    if (!desde || !ultima || !falhas || !alvo || *falhas < 1 || *falhas > 1000000) return;
    bancos[id] = {.Alvo = *alvo,
                  .Desde = static_cast<std::time_t>(*desde),
                  .Ultima = static_cast<std::time_t>(*ultima),
                  .Falhas = static_cast<int>(*falhas),
                  .Motivo = ini.ReadString(section, "MOTIVO", "")};
  });
  return bancos;
}

// Returns only the databases that failed in this round, with their updated counts; those still
// pausing from earlier rounds stay in the file but are not returned.
TBancosForaDaRede RegistrarTentativas(const std::string& Path,
                                      const std::vector<TTentativaDeConexao>& Tentativas,
                                      const std::set<int>& Cadastrados, std::time_t Agora) {
  TBancosForaDaRede bancos = LerForaDaRede(Path);
  const size_t antes = bancos.size();
  std::erase_if(bancos, [&](const auto& banco) { return !Cadastrados.contains(banco.first); });
  bool mudou = bancos.size() != antes;
  TBancosForaDaRede falharam;
  for (const TTentativaDeConexao& tentativa : Tentativas) {
    if (!tentativa.Falha) {
      // A success ends the run of failures. The erase stands first because after a true mudou the
      // || would skip it.
      mudou = bancos.erase(tentativa.Id) > 0 || mudou;
      continue;
    }
    TForaDaRede& banco = bancos[tentativa.Id];
    // Failures at another address are no part of this run of failures.
    if (banco.Alvo != tentativa.Alvo || banco.Falhas < 1)
      banco = {.Alvo = tentativa.Alvo, .Desde = Agora, .Ultima = 0, .Falhas = 0, .Motivo = {}};
    banco.Ultima = Agora;
    // A record at 2 failures for the same target goes to 3 and keeps its Desde; for a new target
    // it was just reset, so it becomes 1 with Desde at this moment.
    ++banco.Falhas;
    banco.Motivo = *tentativa.Falha;
    falharam[tentativa.Id] = banco;
    mudou = true;
  }
  if (mudou) Gravar(Path, bancos);
  return falharam;
}

TConexoesLentas LerConexoesLentas(const std::string& Path) {
  TConexoesLentas lentas;
  CadaRegistro(Path, [&lentas](const IniFile& ini, const std::string& section, int id) {
    const auto ms = Numero(ini, section, "MS");
    // Accepts more than zero and at most one day (86,400,000 ms); a value outside that is treated
    // as no record.
    if (ms && *ms > 0 && *ms <= 24LL * 3600 * 1000) lentas[id] = std::chrono::milliseconds(*ms);
  });
  return lentas;
}

void RegistrarTemposDeConexao(const std::string& Path, const std::vector<TTempoDeConexao>& Tempos,
                              const std::set<int>& Cadastrados) {
  TConexoesLentas lentas = LerConexoesLentas(Path);
  // Kept for the comparison at the end, which spares the disk a write when nothing changed.
  const TConexoesLentas antes = lentas;
  std::erase_if(lentas, [&](const auto& banco) { return !Cadastrados.contains(banco.first); });
  for (const TTempoDeConexao& tempo : Tempos) {
    // Forgotten only well below the grace's floor: a store whose attach hovers around it is not
    // left out again each time it comes back above it.
    const std::chrono::milliseconds piso =
        lentas.contains(tempo.Id)
            ? std::chrono::milliseconds(TSideBySideInBackground::kShortestGrace) / 2
            : std::chrono::milliseconds(TSideBySideInBackground::kShortestGrace);
    // If the floor were 4 s, a new database would be recorded from 4 s on, and one already
    // recorded would stay until an attach took less than 2 s. Each kept record takes the newest
    // time, not the longest.
    if (tempo.Tempo >= piso)
      lentas[tempo.Id] = tempo.Tempo;
    else
      lentas.erase(tempo.Id);
  }
  if (lentas == antes) return;
  IniFile ini;
  for (const auto& [id, ms] : lentas)
    ini.WriteString(std::to_string(id), "MS", std::to_string(ms.count()));
  WriteFileAtomically(Path, ini.ToString());
}

std::chrono::milliseconds PacienciaPropria(const TConexoesLentas& Lentas, int Id) {
  const auto found = Lentas.find(Id);
  // Three times the recorded time, so 2000 ms allows 6000 ms; a database without a record gets no
  // patience of its own.
  return found == Lentas.end() ? std::chrono::milliseconds(0) : 3 * found->second;
}

std::string LinhaDeEspera(const TForaDaRede& Banco, int EsperaMaxima) {
  // Desde is the first failure of the present run, not the latest one, while the next attempt is
  // counted from the latest.
  return "FORA DA REDE DESDE " + DataHora(Banco.Desde) +
         " | PRÓXIMA TENTATIVA: " + Proxima(Banco, EsperaMaxima);
}

std::string LinhaDeBancoEmEspera(const std::string& Descricao, const TForaDaRede& Banco,
                                 int EsperaMaxima) {
  // The cycle's version of LinhaDeEspera: it names the database and says that it was left out this
  // time.
  return "-- ATENÇÃO -- BANCO " + ToUpper(Descricao) + " ESTÁ FORA DA REDE DESDE " +
         DataHora(Banco.Desde) +
         ": NÃO TENTADO NESTE CICLO | PRÓXIMA TENTATIVA: " + Proxima(Banco, EsperaMaxima);
}

}  // namespace replicador
