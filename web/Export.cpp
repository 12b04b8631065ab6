#include "web/Export.h"

#include <httplib.h>

#include "web/Page.h"

namespace quellmark::web {
namespace {

// Thrown by an export's writer when its reader has gone: the scan stops there.
struct ReaderGone {};

}  // namespace

void PutPage(httplib::Response& response, const std::string& html) {
  response.set_header("Content-Security-Policy", ContentSecurityPolicy(&html));
  response.set_content(html, "text/html; charset=utf-8");
}

void PutAnswer(httplib::Response& response, const Response& answer,
               const std::shared_ptr<void>& hold, std::ostream& log) {
  response.status = answer.status;
  if (!answer.stream) {
    if (answer.type.rfind("text/html", 0) == 0) {
      PutPage(response, answer.body);
    } else {
      response.set_content(answer.body, answer.type.c_str());
    }
    return;
  }
  response.set_chunked_content_provider(
      answer.type, [stream = answer.stream, &log, hold](std::size_t, httplib::DataSink& sink) {
        std::string error;
        try {
          error = stream([&](const std::string& piece) {
            if (!sink.write(piece.data(), piece.size())) throw ReaderGone{};
          });
        } catch (const ReaderGone&) {
          // Its reader left: the scan stops, and its connection serves others again.
          return false;
        }
        // The rows that could not be read are not pretended to be all: the answer breaks off.
        if (!error.empty()) {
          log << "the export broke off: the record could not be read to the end" << std::endl;
          // Marked in its last line, for whoever opens what arrived.
          const std::string mark =
              "\r\n# the export broke off here: the record could not be read "
              "to the end\r\n";
          sink.write(mark.data(), mark.size());
          return false;
        }
        sink.done();
        return true;
      });
}

}  // namespace quellmark::web
