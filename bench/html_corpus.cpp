#include "bench/html_corpus.h"

#include <random>

namespace pagewash::bench {
namespace {

const char* const kWords[] = {"the", "quick", "markup", "of", "a", "page", "with",
                              "several", "paragraphs", "and", "links", "to", "other",
                              "pages", "written", "by", "hand", "or", "tools"};

std::string Paragraph(std::mt19937& random) {
  std::uniform_int_distribution<int> words(20, 90);
  std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
  std::uniform_int_distribution<int> kind(0, 9);
  std::string p = "<p class=\"text\">";
  for (int i = words(random); i > 0; --i) {
    switch (kind(random)) {
      case 0: p += "<a href=\"/page/" + std::to_string(i) + ".html\">"; p += kWords[word(random)]; p += "</a> "; break;
      case 1: p += "<em>"; p += kWords[word(random)]; p += "</em> "; break;
      default: p += kWords[word(random)]; p += ' ';
    }
  }
  return p + "</p>\n";
}

std::string Page(std::mt19937& random) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>A page</title>\n<link rel=\"stylesheet\" href=\"/site.css\">\n"
      "<script src=\"/js/analytics.js\" async></script>\n"
      "<script>\nwindow.dataLayer = window.dataLayer || [];\n"
      "function gtag(){dataLayer.push(arguments);}\ngtag('js', new Date());\n</script>\n"
      "</head>\n<body>\n<div id=\"main\"><h1>Heading</h1>\n";
  std::uniform_int_distribution<int> paragraphs(20, 60);
  const int count = paragraphs(random);
  for (int i = 0; i < count; ++i) {
    page += Paragraph(random);
    if (i == count / 2) {
      page += "<SCRIPT type=\"text/javascript\">\nvar s = '<div>' + x + '</div>';\n"
              "document.write(s);\n</SCRIPT>\n";
    }
  }
  page += "</div>\n<noscript><img src=\"/pixel.gif\"></noscript>\n"
          "<script src=\"/js/app.js\"></script>\n</body>\n</html>\n";
  return page;
}

}  // namespace

std::string OrdinaryHtml(std::size_t size) {
  std::mt19937 random(7);
  std::string pages;
  for (int i = 0; i < 16; ++i) pages += Page(random);
  std::string content;
  content.reserve(size);
  while (content.size() < size) content.append(pages, 0, size - content.size());
  return content;
}

std::string BlocksOnly(std::size_t size) {
  const std::string block = "<script>f()</script>";
  std::string content;
  content.reserve(size);
  while (content.size() < size) content.append(block, 0, size - content.size());
  return content;
}

}  // namespace pagewash::bench
