/*
 * Sends one message per call over a fresh libcurl handle, as a JSON POST for a webhook and as SMTP
 * mail for the other kind. SendMessage picks the way; both ways share CommonOptions, block until
 * the transfer ends and turn its outcome into a SendResult. StartCurl is to run before the first
 * send, because curl_easy_init would otherwise do the global set-up itself, which not every
 * libcurl does in a thread-safe way.
 */
#include "host/notify/curl_channel.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "host/notify/body_signature.h"

namespace smd {

namespace {

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Curl = std::unique_ptr<CURL, CurlDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// Claiming the full size tells curl that the answer's body was taken; a smaller number would abort
// the transfer, and with no callback curl would write the body to stdout.
std::size_t Discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The mail as curl reads it, from a string.
struct MailReader {
  std::string text;
  std::size_t at = 0;
};

// Hands out the next piece and moves `at` on; at the end it returns 0, which tells curl the mail
// is complete. A mail of 2500 bytes read through a 1000-byte buffer goes as 1000, 1000, 500, 0.
std::size_t ReadMail(char* buffer, std::size_t size, std::size_t count, void* data) {
  auto* reader = static_cast<MailReader*>(data);
  const std::size_t length = std::min(size * count, reader->text.size() - reader->at);
  std::memcpy(buffer, reader->text.data() + reader->at, length);
  reader->at += length;
  return length;
}

// `error_buffer` needs CURL_ERROR_SIZE bytes and must outlive the transfer, as curl keeps the
// pointer. The time-out is in seconds, so 5 becomes 5000 ms, and it bounds the whole transfer,
// connecting included.
void CommonOptions(CURL* curl, const NotifyChannel& channel, char* error_buffer) {
  curl_easy_setopt(curl, CURLOPT_URL, channel.url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(channel.timeout * 1000));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(channel.timeout * 1000));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM, threads safe
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  if (!channel.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, channel.ca_file.c_str());
}

// The buffer holds curl's detailed text if it wrote one; callers zero it first, so an empty buffer
// falls back to the code's general wording.
std::string CurlError(CURLcode code, const char* buffer) {
  return buffer[0] != '\0' ? std::string(buffer) : std::string(curl_easy_strerror(code));
}

SendResult PostWebhook(const NotifyChannel& channel, const ChannelSecrets& secrets,
                       const std::string& site, const NotifyMessage& message) {
  SendResult result;
  Curl curl(curl_easy_init());
  if (!curl) return {false, false, "libcurl cannot start a transfer"};
  // Built once, because the signature has to cover the very bytes that are posted.
  const std::string body = WebhookBody(site, message);
  List headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  // curl_slist_append returns the head of the list it was given, so the pointer is released first;
  // otherwise reset would free the list still in use.
  headers.reset(curl_slist_append(headers.release(), ("Idempotency-Key: " + message.key).c_str()));
  if (!secrets.secret.empty()) {
    const std::string signature =
        "X-Smdhost-Signature: sha256=" + BodySignature(secrets.secret, body);
    headers.reset(curl_slist_append(headers.release(), signature.c_str()));
  }
  char error_buffer[CURL_ERROR_SIZE] = {};
  CommonOptions(curl.get(), channel, error_buffer);
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  // curl does not copy this body, so `body` must live until the transfer is done.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Discard);
  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK) return {false, false, CurlError(code, error_buffer)};
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status >= 200 && status < 300) return {true, false, ""};
  // 404 counts as refused; 408 (time-out) and 429 (too many requests) do not, since they speak of
  // the moment and not of the message. 503 and failed transfers are not refusals either.
  result.refused = status >= 400 && status < 500 && status != 408 && status != 429;
  result.error = "answered HTTP " + std::to_string(status);
  return result;
}

// Now as a mail's Date header writes it (RFC 5322), in local time.
std::string MailDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  // The names are spelled out because strftime's would follow the locale, while the header needs
  // the English ones.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char zone[8];
  std::strftime(zone, sizeof zone, "%z", &local);
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %s", kDays[local.tm_wday],
                local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900, local.tm_hour,
                local.tm_min, local.tm_sec, zone);
  return text;
}

std::string MailHeaders(const NotifyChannel& channel, const NotifyMessage& message) {
  std::string to;
  for (const std::string& address : channel.to) to += (to.empty() ? "" : ", ") + address;
  // The subject carries the unit's own words: RFC 2047 base64 keeps it
  // 7-bit on any server.
  const std::string subject = MailSubject(message);
  // Base64 takes 4 characters for each started group of 3 bytes, and EVP_EncodeBlock adds a NUL:
  // 10 bytes need 17. The length it returns, here 16, leaves the NUL out, and the resize below
  // drops it.
  std::string encoded(4 * ((subject.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(subject.data()),
                                     static_cast<int>(subject.size()));
  encoded.resize(static_cast<std::size_t>(length));
  // The empty line at the end parts the headers from the text, which must follow directly. The
  // Message-ID comes from the key, so a message sent twice bears the same one.
  return "Date: " + MailDate() + "\r\nFrom: " + channel.from + "\r\nTo: " + to +
         "\r\nSubject: =?UTF-8?B?" + encoded + "?=\r\nMessage-ID: <" + message.key +
         "@smdhost>\r\nMIME-Version: 1.0\r\n" +
         "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
}

// Every failure comes back with `refused` false, a rejection by the mail server included.
SendResult SendMail(const NotifyChannel& channel, const ChannelSecrets& secrets,
                    const std::string& site, const NotifyMessage& message) {
  Curl curl(curl_easy_init());
  if (!curl) return {false, false, "libcurl cannot start a transfer"};
  MailReader reader{MailHeaders(channel, message) + MailText(site, message), 0};
  List recipients;
  for (const std::string& address : channel.to) {
    recipients.reset(curl_slist_append(recipients.release(), ("<" + address + ">").c_str()));
  }
  char error_buffer[CURL_ERROR_SIZE] = {};
  CommonOptions(curl.get(), channel, error_buffer);
  // smtp:// must go on with STARTTLS or not at all: a password never
  // crosses in clear.
  curl_easy_setopt(curl.get(), CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  // Without a user there is no login, and the password is not handed over.
  if (!secrets.user.empty()) {
    curl_easy_setopt(curl.get(), CURLOPT_USERNAME, secrets.user.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, secrets.password.c_str());
  }
  // A temporary is enough here because curl copies string options; the recipient list and the
  // reader are kept as pointers and must outlive the transfer.
  curl_easy_setopt(curl.get(), CURLOPT_MAIL_FROM, ("<" + channel.from + ">").c_str());
  curl_easy_setopt(curl.get(), CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, ReadMail);
  curl_easy_setopt(curl.get(), CURLOPT_READDATA, &reader);
  curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
  const CURLcode code = curl_easy_perform(curl.get());
  if (code == CURLE_OK) return {true, false, ""};
  return {false, false, CurlError(code, error_buffer)};
}

}  // namespace

void StartCurl() {
  // Threads that call at the same time wait until the one set-up is finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

SendResult SendMessage(const NotifyChannel& channel, const ChannelSecrets& secrets,
                       const std::string& site, const NotifyMessage& message) {
  return channel.kind == NotifyChannel::Kind::kWebhook
             ? PostWebhook(channel, secrets, site, message)
             : SendMail(channel, secrets, site, message);
}

}  // namespace smd
