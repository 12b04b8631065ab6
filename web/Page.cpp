/*
 * Builds the page and the sign-in page by joining fixed pieces around what varies: the sign-out
 * form, or a message passed through HtmlText.
 */
#include "web/Page.h"

#include "record/reports/OrderReport.h"
#include "web/Pages.h"

namespace quellmark::web {

std::string LinePage(bool signed_in) {
  std::string page = kLinePageBefore;
  if (signed_in) page += kSignOutForm;
  return page + kLinePageAfter;
}

std::string SignInPage(const std::string& message) {
  return kSignInPageBefore + HtmlText(message) + kSignInPageAfter;
}

}  // namespace quellmark::web
