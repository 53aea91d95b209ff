/*
 * Composes an HTML mail with optional attachments and sends it by SMTP through libcurl. Sending
 * first parses the recipients and settles whether TLS is used, then builds three separate
 * structures: the header lines, the MIME parts and the envelope recipients. libcurl receives them
 * as raw pointers, so the smart pointers here must keep them alive until the transfer has ended.
 * Failures while composing or sending come out as exceptions, but missing attachments are passed
 * over.
 */
#include "net/enviar_email.h"

#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/error.h"
#include "common/sql_text.h"
#include "model/model_log.h"
#include "net/curl_session.h"
#include "net/mail_address.h"

namespace replicador {
namespace {

constexpr const char* kTextoConfirmacao = "Confirmação de recebimento do e-email";

struct SListDeleter {
  void operator()(curl_slist* list) const { Curl().slist_free_all(list); }
};
using SList = std::unique_ptr<curl_slist, SListDeleter>;

struct MimeDeleter {
  void operator()(curl_mime* mime) const { Curl().mime_free(mime); }
};
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

// On failure the old list still belongs to the pointer and is freed as usual. On success
// slist_append returns the head, which for a non-empty list is the same node, so release must come
// before reset, or reset would free the list just extended.
void Append(SList& list, const std::string& line) {
  curl_slist* grown = Curl().slist_append(list.get(), line.c_str());
  if (!grown) throw Error("Sem memória para compor o e-mail");
  list.release();
  list.reset(grown);
}

// Gives for instance "Mon, 01 Jan 2024 12:00:00 -0300". Day and month names follow LC_TIME and are
// English, as mail dates require, while that is "C".
std::string DataRfc5322() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %z", &local);
  return text;
}

std::string ListaCabecalho(const std::vector<TEnderecoEmail>& enderecos) {
  std::vector<std::string> caixas;
  for (const auto& e : enderecos) caixas.push_back(CaixaPostal(e));
  return Join(caixas, ", ");
}

SList Cabecalhos(const TEmail& email, const TContaSmtp& conta,
                 const std::vector<TEnderecoEmail>& destinatarios) {
  SList headers;
  Append(headers, "Date: " + DataRfc5322());
  Append(headers, "From: " + CaixaPostal({email.NomeRemetente, conta.Login}));
  const auto responder = LerListaEnderecos(email.ResponderPara);
  if (!responder.empty()) Append(headers, "Reply-To: " + ListaCabecalho(responder));
  Append(headers, "To: " + ListaCabecalho(destinatarios));
  Append(headers, "Subject: " + TextoCabecalho(email.Assunto));
  // A receipt needs an address to go to, so without a reply-to the request is left out; with
  // several, the first one gets it.
  if (email.ConfirmacaoLeitura && !responder.empty())
    Append(headers, "Disposition-Notification-To: " +
                        CaixaPostal({kTextoConfirmacao, responder.front().Endereco}));
  return headers;
}

void Check(CURLcode code) {
  if (code != CURLE_OK) throw Error(Curl().easy_strerror(code));
}

void ParteHtml(curl_mime* mime, const std::string& html) {
  curl_mimepart* part = Curl().mime_addpart(mime);
  Check(Curl().mime_data(part, html.data(), html.size()));
  Check(Curl().mime_type(part, "text/html; charset=UTF-8"));
  // Keeps long HTML lines within the SMTP line limit without touching "<" or "&".
  Check(Curl().mime_encoder(part, "quoted-printable"));
}

void ParteArquivo(curl_mime* mime, const std::filesystem::path& arquivo, bool imagemInline) {
  curl_mimepart* part = Curl().mime_addpart(mime);
  Check(Curl().mime_filedata(part, arquivo.c_str()));
  Check(Curl().mime_encoder(part, "base64"));
  if (!imagemInline) return;
  const std::string nome = arquivo.filename().string();
  std::string extensao = arquivo.extension().string();
  if (!extensao.empty()) extensao.erase(0, 1);
  Check(Curl().mime_type(part, ("image/" + extensao).c_str()));
  SList headers;
  // The HTML shows the image through this id: for logo.png, a source of cid:logo.png.
  Append(headers, "Content-ID: <" + nome + ">");
  Append(headers, "Content-Disposition: inline; filename=\"" + nome + "\"");
  // With 1 the part takes ownership and frees the list along with itself, hence release instead of
  // get.
  Check(Curl().mime_headers(part, headers.release(), 1));
}

bool ArquivoExiste(const std::string& nome) {
  std::error_code ec;
  return !Trim(nome).empty() && std::filesystem::is_regular_file(nome, ec);
}

// For "a.pdf;!logo.png;;b.pdf", with the files present, it attaches a.pdf, embeds logo.png and
// stops at the empty piece, so b.pdf is not reached. After a last piece without ";" fim equals the
// size, and inicio moves one past it to end the loop.
void Anexar(curl_mime* mime, const std::string& lista) {
  size_t inicio = 0;
  while (inicio <= lista.size()) {
    const size_t fim = std::min(lista.find(';', inicio), lista.size());
    const std::string peca = Trim(std::string_view(lista).substr(inicio, fim - inicio));
    if (peca.empty()) return;
    const bool imagem = peca.front() == '!';
    const std::string arquivo = imagem ? peca.substr(1) : peca;
    if (ArquivoExiste(arquivo)) ParteArquivo(mime, arquivo, imagem);
    inicio = fim + 1;
  }
}

std::string UrlSmtp(const TContaSmtp& conta, bool tls) {
  std::string host = conta.Host;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  return std::string(tls ? "smtps://" : "smtp://") + host + ":" + std::to_string(conta.Porta);
}

// TLS from the first byte means SMTPS, never a STARTTLS upgrade (which CURLUSESSL_TRY would
// quietly skip when the server does not offer it). The only case that goes on without TLS is
// a libcurl built without any TLS library, the one situation in which no TLS layer can be set
// up at all; a server that fails the TLS handshake fails the mail.
bool UsarTLS(const TContaSmtp& conta) {
  if (!conta.UsarTLS) return false;
  if (CurlSuportaTLS()) return true;
  GravarLog("E-mail enviado sem TLS: a biblioteca de rede não oferece TLS");
  return false;
}

}  // namespace

bool EnviarEmail(const TEmail& email, const TContaSmtp& conta) {
  const auto destinatarios = LerListaEnderecos(email.Para);
  if (destinatarios.empty()) throw Error("Nenhum destinatário informado para o e-mail");

  CurlSession session;
  CURL* curl = session.handle();
  const bool tls = UsarTLS(conta);

  SList headers = Cabecalhos(email, conta, destinatarios);
  Mime mime(Curl().mime_init(curl));
  if (!mime) throw Error("Sem memória para compor o e-mail");
  ParteHtml(mime.get(), email.CorpoHtml);
  Anexar(mime.get(), email.Anexos);

  SList rcpt;
  for (const auto& d : destinatarios) Append(rcpt, "<" + d.Endereco + ">");

  const std::string url = UrlSmtp(conta, tls);
  const std::string from = "<" + conta.Login + ">";
  Curl().easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Makes TLS mandatory, so the transfer fails rather than go on in clear text.
  if (tls) Curl().easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  Curl().easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, conta.TimeoutConexaoMs);
  // Works with the next option: staying under 1 byte per second for that whole period aborts the
  // transfer, while a slow one that keeps moving may go on.
  Curl().easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  Curl().easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, conta.TimeoutSemDadosSegundos);
  // Without a login no credentials are set, and the envelope sender built above is "<>".
  if (!conta.Login.empty()) {
    Curl().easy_setopt(curl, CURLOPT_USERNAME, conta.Login.c_str());
    Curl().easy_setopt(curl, CURLOPT_PASSWORD, conta.Senha.c_str());
  }
  Curl().easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  Curl().easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt.get());
  Curl().easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  Curl().easy_setopt(curl, CURLOPT_MIMEPOST, mime.get());
  session.Perform();
  return true;
}

}  // namespace replicador
