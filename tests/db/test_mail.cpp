/*
 * Sends mails through the program's SMTP client to a receiver run by the test, then checks what
 * that receiver recorded: envelope, headers and body parts, read as JSON. The fixture supplies a
 * temporary program folder, a mail configuration and an account, and a test alters only the fields
 * it is about. The receiver is started first, because its port goes into the configuration, and
 * its messages are asked for after the send. Tests of failures also check that no message arrived.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "common/error.h"
#include "common/program_folder.h"
#include "model/model_log.h"
#include "net/email_erro.h"
#include "net/enviar_email.h"
#include "net_peers.h"
#include "test_server.h"

namespace replicador {
namespace {

using nlohmann::json;

// The password is also searched for in error texts, so it has to be a string that would not occur
// there by chance.
constexpr const char* kLogin = "replicador@example.com";
constexpr const char* kSenha = "s3cr3t-smtp";

// The value of the first header of that name ("" when the message has none).
std::string Header(const json& message, const std::string& name) {
  // Each header is a pair of name and value. The name is compared case-sensitively and the first
  // match wins, so a header sent twice looks here like one sent once.
  for (const auto& h : message["headers"])
    if (h[0].get<std::string>() == name) return h[1].get<std::string>();
  return "";
}

// Keeps the duplicates, so that counting a name in the result shows a repeated header, which
// Header() would hide.
std::vector<std::string> HeaderNames(const json& message) {
  std::vector<std::string> names;
  for (const auto& h : message["headers"]) names.push_back(h[0].get<std::string>());
  return names;
}

class MailTest : public ::testing::Test {
 protected:
  void SetUp() override { SetProgramFolder(folder_.path()); }
  // TearDown runs before the members are destroyed, so the log is flushed while folder_ still
  // exists.
  void TearDown() override { FlushLog(); }

  // Two recipients separated by ";", one with a display name and one bare: the envelope must carry
  // plain addresses, while the To header keeps the name and joins them with a comma.
  TEmailErroConfig ErrorMailConfig(int port) const {
    TEmailErroConfig config;
    config.Para = "Suporte Tarvomi <suporte@example.com>; ops@example.com";
    config.ResponderPara = "respostas@example.com";
    config.NomeRemetente = "Replicador Filial 2";
    config.Assunto = "Erro na replicação";
    config.Smtp = "127.0.0.1";
    config.SmtpPorta = port;
    config.Login = kLogin;
    config.Senha = kSenha;
    return config;
  }

  TContaSmtp Account(int port) const {
    TContaSmtp conta;
    conta.Host = "127.0.0.1";
    conta.Porta = port;
    conta.Login = kLogin;
    conta.Senha = kSenha;
    return conta;
  }

  // The stream is a temporary, destroyed at the end of its statement, so the file is complete and
  // closed before its path is returned. Binary mode writes the bytes of the PNG unchanged.
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_.File(name), std::ios::binary) << bytes;
    return folder_.File(name);
  }

  test::TempFolder folder_;
};

TEST_F(MailTest, ErrorMailArrivesWithItsHeadersAndTheTextUnescaped) {
  test::SmtpReceiver receiver(std::string(kLogin) + ":" + kSenha);
  // The markup, the ampersand, the lone "<" and the quotes would all change under HTML escaping;
  // the part received must equal this text exactly.
  const std::string text = "<p>Falha em PEDIDOS & ITENS: valor < 0 em \"ID = '7'\"</p>";
  EnviarEmailErro(ErrorMailConfig(receiver.port()), text);

  const auto messages = receiver.Messages(1);
  ASSERT_EQ(messages.size(), 1u);
  const json& m = messages[0];
  EXPECT_EQ(m["login"], kLogin);
  // The login serves as the envelope sender, and From combines it with NomeRemetente.
  EXPECT_EQ(m["mail_from"], kLogin);
  EXPECT_EQ(m["rcpt_tos"], json({"suporte@example.com", "ops@example.com"}));
  EXPECT_EQ(Header(m, "From"), "Replicador Filial 2 <replicador@example.com>");
  EXPECT_EQ(Header(m, "Reply-To"), "respostas@example.com");
  EXPECT_EQ(Header(m, "To"), "Suporte Tarvomi <suporte@example.com>, ops@example.com");
  EXPECT_EQ(Header(m, "Subject"), "Erro na replicação");
  EXPECT_EQ(Header(m, "Disposition-Notification-To"), "");
  const auto names = HeaderNames(m);
  for (const char* name : {"From", "To", "Subject", "Reply-To", "Date"})
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  ASSERT_EQ(m["parts"].size(), 1u);
  EXPECT_EQ(m["parts"][0]["content_type"], "text/html");
  EXPECT_EQ(m["parts"][0]["text"], text);
}

TEST_F(MailTest, CallbackSendsEachTextItIsGiven) {
  test::SmtpReceiver receiver;
  auto config = ErrorMailConfig(receiver.port());
  config.Login = "sem-auth@example.com";  // the receiver offers no AUTH: the login is skipped
  const TEvLog emailErro = NovoEmailErro(config);
  emailErro("primeiro erro");
  emailErro("segundo erro");
  const auto messages = receiver.Messages(2);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["parts"][0]["text"], "primeiro erro");
  EXPECT_EQ(messages[1]["parts"][0]["text"], "segundo erro");
  EXPECT_EQ(messages[1]["mail_from"], "sem-auth@example.com");
}

// The receiver knows the same login under another password, so the second case gets as far as
// authentication and is refused there; the first finds nobody listening.
TEST_F(MailTest, FailuresRaiseTheClientTextWithoutThePassword) {
  test::SmtpReceiver receiver(std::string(kLogin) + ":another-password");
  struct Case {
    const char* what;
    int port;
    const char* expected;
  };
  const Case cases[] = {
      {"server down", test::ClosedPort(), "Failed to connect to 127.0.0.1 port"},
      {"login refused", receiver.port(), "Login denied"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    try {
      EnviarEmailErro(ErrorMailConfig(c.port), "erro");
      // Reached only when the send did not throw. It records the failure without leaving the loop,
      // so the next case still runs.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
          << c.what << ": " << e.what();
      EXPECT_EQ(std::string(e.what()).find(kSenha), std::string::npos) << c.what;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(31)) << c.what;
  }
  EXPECT_TRUE(receiver.Messages(1, std::chrono::milliseconds(200)).empty());
}

TEST_F(MailTest, AttachmentListInlineImageAndReadReceipt) {
  test::SmtpReceiver receiver;
  // The length is explicit: 8 signature bytes plus the 12 of "-image-bytes" make 20. It must
  // follow any change to the literal, and it fixes the Base64 text expected below.
  const std::string png("\x89PNG\r\n\x1a\n-image-bytes", 20);
  const std::string logo = WriteFile("logo.png", png);
  const std::string a = WriteFile("a.txt", "primeiro anexo");
  const std::string b = WriteFile("b.txt", "depois do vazio");
  TEmail email;
  email.Para = "ops@example.com";
  email.ResponderPara = "respostas@example.com";
  email.NomeRemetente = "Replicador";
  email.Assunto = "Anexos";
  email.CorpoHtml = "<img src=\"cid:logo.png\">";
  // A missing file is skipped; the empty piece between ";;" ends the list, so b.txt is not sent.
  email.Anexos = " !" + logo + " ; " + folder_.File("missing.pdf") + ";" + a + " ;; " + b;
  // Asks for the receipt header, which the error mail above must not have; the receipt goes to the
  // ResponderPara address.
  email.ConfirmacaoLeitura = true;
  EXPECT_TRUE(EnviarEmail(email, Account(receiver.port())));

  const auto messages = receiver.Messages(1);
  ASSERT_EQ(messages.size(), 1u);
  const json& m = messages[0];
  EXPECT_EQ(Header(m, "Disposition-Notification-To"),
            "Confirmação de recebimento do e-email <respostas@example.com>");
  const json& parts = m["parts"];
  // The body, the logo and a.txt. The "!" before the logo's path makes it an inline part whose
  // content id is its file name, which the cid: link in the body needs; a.txt, without the mark,
  // is a plain attachment.
  ASSERT_EQ(parts.size(), 3u) << parts.dump();
  EXPECT_EQ(parts[0]["content_type"], "text/html");
  EXPECT_EQ(parts[1]["content_type"], "image/png");
  EXPECT_EQ(parts[1]["content_id"], "<logo.png>");
  EXPECT_EQ(parts[1]["disposition"], "inline");
  EXPECT_EQ(parts[1]["base64"], "iVBORw0KGgotaW1hZ2UtYnl0ZXM=");  // the file's bytes
  EXPECT_EQ(parts[2]["filename"], "a.txt");
  EXPECT_EQ(parts[2]["disposition"], "attachment");
  EXPECT_EQ(parts[2]["text"], "primeiro anexo");
}

TEST_F(MailTest, TlsIsNeverDroppedWhenThePeerCannotSpeakIt) {
  // The receiver speaks plain SMTP only: a TLS client must fail there, not fall back and hand
  // over the password in the clear.
  test::SmtpReceiver receiver;
  auto conta = Account(receiver.port());
  conta.UsarTLS = true;
  TEmail email;
  email.Para = "ops@example.com";
  email.CorpoHtml = "segredo";
  EXPECT_THROW(EnviarEmail(email, conta), Error);
  // The exception alone would not show that nothing was delivered, so the receiver is asked as
  // well.
  EXPECT_TRUE(receiver.Messages(1, std::chrono::milliseconds(300)).empty());
}

// Both values carry a line break followed by what would be a header of its own, once with CRLF and
// once with a bare LF. The mail must still arrive, so the breaks have to be neutralised rather
// than the mail refused.
TEST_F(MailTest, HeaderTextCannotAddHeaders) {
  test::SmtpReceiver receiver;
  auto config = ErrorMailConfig(receiver.port());
  config.Login = "replicador@example.com";
  config.Assunto = "Erro\r\nBcc: intruso@example.com";
  config.NomeRemetente = "Filial\nX-Injetado: sim";
  EnviarEmailErro(config, "erro");
  const auto messages = receiver.Messages(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(Header(messages[0], "Bcc"), "");
  EXPECT_EQ(Header(messages[0], "X-Injetado"), "");
  // Still the two recipients of ErrorMailConfig: the Bcc text in the subject added none.
  EXPECT_EQ(messages[0]["rcpt_tos"].size(), 2u);
}

}  // namespace
}  // namespace replicador
