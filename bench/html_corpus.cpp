/*
 * Builds the benchmark content as one string of a requested size. Each builder makes a unit first,
 * be it generated pages, one small block or files joined from disk, and Repeated tiles it and cuts
 * it to the exact byte count. The generated pages share one random generator with a constant seed,
 * passed down by reference to each paragraph, so the order of the draws decides the text.
 */
#include "bench/html_corpus.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>
#include <vector>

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
    // Of ten equally likely kinds, 0 makes a link, 1 an emphasis and the other eight a bare word,
    // so about one word in five carries markup.
    switch (kind(random)) {
      case 0: p += "<a href=\"/page/" + std::to_string(i) + ".html\">"; p += kWords[word(random)]; p += "</a> "; break;
      case 1: p += "<em>"; p += kWords[word(random)]; p += "</em> "; break;
      default: p += kWords[word(random)]; p += ' ';
    }
  }
  return p + "</p>\n";
}

std::string Page(std::mt19937& random, bool with_scripts) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>A page</title>\n<link rel=\"stylesheet\" href=\"/site.css\">\n";
  // Nothing is drawn from random under with_scripts, here or below, so one seed gives the same
  // text with and without scripts.
  if (with_scripts) {
    page +=
        "<script src=\"/js/analytics.js\" async></script>\n"
        "<script>\nwindow.dataLayer = window.dataLayer || [];\n"
        "function gtag(){dataLayer.push(arguments);}\ngtag('js', new Date());\n</script>\n";
  }
  page += "</head>\n<body>\n<div id=\"main\"><h1>Heading</h1>\n";
  std::uniform_int_distribution<int> paragraphs(20, 60);
  const int count = paragraphs(random);
  for (int i = 0; i < count; ++i) {
    page += Paragraph(random);
    if (with_scripts && i == count / 2) {
      page += "<SCRIPT type=\"text/javascript\">\nvar s = '<div>' + x + '</div>';\n"
              "document.write(s);\n</SCRIPT>\n";
    }
  }
  page += "</div>\n<noscript><img src=\"/pixel.gif\"></noscript>\n";
  if (with_scripts) page += "<script src=\"/js/app.js\"></script>\n";
  page += "</body>\n</html>\n";
  return page;
}

std::string Synthetic(std::size_t size, bool with_scripts) {
  std::mt19937 random(7);
  std::string pages;
  for (int i = 0; i < 16; ++i) pages += Page(random, with_scripts);
  return Repeated(pages, size);
}

// Every .html file under `root`, in name order, up to `limit` bytes.
void AppendPagesUnder(const std::filesystem::path& root, std::size_t limit,
                      std::string& joined) {
  namespace fs = std::filesystem;
  std::error_code error;
  std::vector<fs::path> paths;
  // A missing root sets error instead of throwing and yields no pages; a failure midway ends the
  // walk but keeps the paths found so far.
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied,
                                           error), end;
       !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".html" && it->is_regular_file(error)) paths.push_back(it->path());
  }
  // A directory walk has no specified order, so this sort is what fixes the order of the joined
  // bytes.
  std::sort(paths.begin(), paths.end());
  for (const fs::path& path : paths) {
    // Tested between files and counting what earlier roots added: the last page goes in whole, so
    // joined can pass limit.
    if (joined.size() >= limit) return;
    std::ifstream in(path, std::ios::binary);
    joined.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
}

}  // namespace

// The last copy is cut to fit: "<stt" at size 10 gives "<stt<stt<s". An empty unit needs size 0,
// since the loop ends only by growing content.
std::string Repeated(const std::string& unit, std::size_t size) {
  std::string content;
  content.reserve(size);
  while (content.size() < size) content.append(unit, 0, size - content.size());
  return content;
}

std::string OrdinaryHtml(std::size_t size) { return Synthetic(size, true); }

std::string ScriptFreeHtml(std::size_t size) { return Synthetic(size, false); }

// The unit is 20 bytes, so 256 MiB leaves 16 over and the content ends inside a block, at "</scr".
std::string BlocksOnly(std::size_t size) { return Repeated("<script>f()</script>", size); }

std::string RealPages(std::size_t size, std::string* source) {
  std::vector<std::filesystem::path> roots;
  if (const char* chosen = std::getenv("PAGEWASH_PAGES")) {
    roots.emplace_back(chosen);
  } else {
    if (const char* home = std::getenv("HOME")) {
      roots.push_back(std::filesystem::path(home) / ".rustup" / "toolchains");
    }
    roots.emplace_back("/usr/share/doc");
  }
  std::string joined;
  std::string from;
  for (const auto& root : roots) {
    const std::size_t before = joined.size();
    AppendPagesUnder(root, size, joined);
    // Only a root that added bytes is named as a source.
    if (joined.size() > before) from += (from.empty() ? "" : " + ") + root.string();
    if (joined.size() >= size) break;
  }
  // Too little to stand for real pages: the generated ones instead.
  if (joined.size() < (std::size_t{1} << 20)) {
    if (source) *source = "synthetic (no HTML found)";
    return OrdinaryHtml(size);
  }
  if (source) *source = from + ", " + std::to_string(joined.size() >> 20) + " MiB of pages";
  return Repeated(joined, size);
}

}  // namespace pagewash::bench
