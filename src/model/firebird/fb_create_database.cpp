/*
 * Creates a database by packing login, UTF8 character set, page size and options into a parameter
 * block, handing it to the provider with the connection string FbConnection builds, and detaching
 * at once, so nothing stays attached. Separately, it scans the local server's password file for
 * the recorded value.
 */
#include "model/firebird/fb_create_database.h"

#include <fstream>

#include "model/firebird/fb_client.h"
#include "model/firebird/fb_connection.h"

namespace replicador {

void CreateDatabaseFile(const TTipsConexao& tips, bool forced_writes) {
  using namespace Firebird;
  FbClient& client = FbClient::Get(tips.VendorLib);
  FbStatus status(client);
  IXpbBuilder* dpb = nullptr;
  try {
    dpb = client.util()->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(&status, isc_dpb_user_name, tips.UserName.c_str());
    dpb->insertString(&status, isc_dpb_password, tips.Password.c_str());
    dpb->insertString(&status, isc_dpb_set_db_charset, "UTF8");
    dpb->insertString(&status, isc_dpb_lc_ctype, "UTF8");
    dpb->insertInt(&status, isc_dpb_page_size, 8192);
    if (!forced_writes) dpb->insertInt(&status, isc_dpb_force_write, 0);
    if (!tips.ProcessName.empty())
      dpb->insertString(&status, isc_dpb_process_name, tips.ProcessName.c_str());
    if (tips.Server.empty()) {
      NoteEmbeddedEngineUse();
      dpb->insertString(&status, isc_dpb_config, "Providers=Engine12");
    }
    const std::string target = FbConnection::ConnectionString(tips);
    IAttachment* attachment = client.provider()->createDatabase(
        &status, target.c_str(), dpb->getBufferLength(&status), dpb->getBuffer(&status));
    dpb->dispose();
    // Cleared so that a failing detach does not make the handler dispose of the block twice.
    dpb = nullptr;
    attachment->detach(&status);
  } catch (const FbException& e) {
    if (dpb) dpb->dispose();
    client.Raise(e);
  }
}

std::string LocalServerRecordedPassword() {
  std::ifstream in("/etc/firebird/3.0/SYSDBA.password");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("ISC_PASSWORD=", 0) != 0) continue;
    // The prefix is 13 characters long; a value that opens with a quote then loses its first and
    // last character.
    std::string value = line.substr(13);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
      value = value.substr(1, value.size() - 2);
    return value;
  }
  // A file that cannot be opened ends here too, like one without the entry.
  return {};
}

}  // namespace replicador
