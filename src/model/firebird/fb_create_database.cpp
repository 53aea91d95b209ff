#include "model/firebird/fb_create_database.h"

#include "model/firebird/fb_client.h"
#include "model/firebird/fb_connection.h"

namespace replicador {

void CreateDatabaseFile(const TTipsConexao& tips) {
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
    if (!tips.ProcessName.empty())
      dpb->insertString(&status, isc_dpb_process_name, tips.ProcessName.c_str());
    if (tips.Server.empty()) dpb->insertString(&status, isc_dpb_config, "Providers=Engine12");
    const std::string target = FbConnection::ConnectionString(tips);
    IAttachment* attachment = client.provider()->createDatabase(
        &status, target.c_str(), dpb->getBufferLength(&status), dpb->getBuffer(&status));
    dpb->dispose();
    dpb = nullptr;
    attachment->detach(&status);
  } catch (const FbException& e) {
    if (dpb) dpb->dispose();
    client.Raise(e);
  }
}

}  // namespace replicador
