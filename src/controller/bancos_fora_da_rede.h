#pragma once
#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/tipificacoes.h"

namespace replicador {

// The file in the program folder that remembers, from one cycle to the next and across
// processes (cron runs one `replicador-cli cycle` each time), the databases whose attach keeps
// failing: a cycle does not try them again before their wait is over, so a store that is down
// costs the others no connect time-out on every cycle.
inline constexpr const char* kArquivoForaDaRede = "FORA_DA_REDE.ini";

// One database whose last attaches failed, in a row.
struct TForaDaRede {
  std::string Alvo;        // where it was tried (AlvoDaConexao): another address is tried at once
  std::time_t Desde = 0;   // the first of the failed attaches
  std::time_t Ultima = 0;  // the last one
  int Falhas = 0;          // failed attaches in a row
  std::string Motivo;      // why the last one failed
};

// By the register's ID.
using TBancosForaDaRede = std::map<int, TForaDaRede>;

// What a cycle met when it tried to attach one database.
struct TTentativaDeConexao {
  int Id = 0;
  std::string Alvo;
  std::optional<std::string> Falha;  // why it failed; none: it attached
};

// Server, port and database file, and how the link is made (its encryption, login plugins and
// compression): what the database is reached by. A record made under other settings does not
// hold: relaxing WIRECRYPT or LEGACYAUTH for a store that refused them tries it at once.
std::string AlvoDaConexao(const TTipsConexao& Tips);

// The wait after the Falhas-th failed attach in a row: 15 s, doubled by each failure after it,
// never more than EsperaMaxima seconds (0 or less: no wait, every cycle tries).
std::chrono::seconds PassoDeEspera(int Falhas, int EsperaMaxima);

// When the database may be tried again.
std::time_t ProximaTentativa(const TForaDaRede& Banco, int EsperaMaxima);

// Whether a cycle at Agora leaves the database untried: still within its wait, at the same
// address. A clock set back before the last try ends the wait (a day's jump would otherwise
// hold the database a day).
bool EmEspera(const TForaDaRede& Banco, const std::string& Alvo, int EsperaMaxima,
              std::time_t Agora);

// The file's entries. A missing, unreadable or damaged file, or a damaged entry, holds nothing
// back: the database is tried.
TBancosForaDaRede LerForaDaRede(const std::string& Path);

// Records the tries of one cycle at Agora and returns the entries of the databases whose try
// failed. The file is read again just before it is replaced (in one rename), so entries of
// databases this cycle did not try, kept meanwhile by another process sharing the folder, stay
// as they are; entries of IDs no longer in Cadastrados are dropped. Throws Error when the file
// cannot be written.
TBancosForaDaRede RegistrarTentativas(const std::string& Path,
                                      const std::vector<TTentativaDeConexao>& Tentativas,
                                      const std::set<int>& Cadastrados, std::time_t Agora);

// The file beside it that remembers the databases whose attach is slow, so that a cycle gives
// each of them a patience of its own instead of leaving it out as late: a store behind a long
// link is served. A database is remembered once an attach of it took kShortestGrace or more
// (below that the others' grace always covers it), with the time its last attach took, and
// forgotten once one takes less than half that; it is waited for at least three times that
// time. A failed attach changes nothing here: FORA_DA_REDE.ini keeps it.
inline constexpr const char* kArquivoConexoesLentas = "CONEXOES_LENTAS.ini";

// How long one attach that succeeded took.
struct TTempoDeConexao {
  int Id = 0;
  std::chrono::milliseconds Tempo{0};
};

// By the register's ID: how long the last attach of each slow database took.
using TConexoesLentas = std::map<int, std::chrono::milliseconds>;

// The file's entries; a missing, unreadable or damaged file, or a damaged entry, remembers
// nothing.
TConexoesLentas LerConexoesLentas(const std::string& Path);

// Records the attach times of one cycle, the file read again just before it is replaced as in
// RegistrarTentativas; entries of IDs no longer in Cadastrados are dropped. Throws Error when
// the file cannot be written.
void RegistrarTemposDeConexao(const std::string& Path, const std::vector<TTempoDeConexao>& Tempos,
                              const std::set<int>& Cadastrados);

// How long a cycle waits for the database's attach from its start, whatever the others do: three
// times its last attach's time; nothing for a database that is not slow.
std::chrono::milliseconds PacienciaPropria(const TConexoesLentas& Lentas, int Id);

// The cycle's lines. After "FORA DA REDE" and "MOTIVO:" of a failed try: since when and when the
// next try is.
std::string LinhaDeEspera(const TForaDaRede& Banco, int EsperaMaxima);
// The one line of a database left untried for its wait.
std::string LinhaDeBancoEmEspera(const std::string& Descricao, const TForaDaRede& Banco,
                                 int EsperaMaxima);

}  // namespace replicador
