/*
 * Cuts a request head into lines as views over the caller's bytes and copies out only the pieces
 * that HttpRequest keeps. It holds nothing between calls, so a caller still gathering bytes passes
 * the whole text again from its first byte.
 */
#include "link/HttpRequest.h"

namespace zel {

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

bool readRequestLine(std::string_view line, HttpRequest& request) {
  const size_t first = line.find(' ');
  if (first == std::string_view::npos) return false;
  // For "GET /ws HTTP/1.1" the spaces are at 3 and 7, so the target is the 4 characters from 4.
  // What follows the second space is not looked at.
  const size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  request.method = std::string(line.substr(0, first));
  request.target = std::string(line.substr(first + 1, second - first - 1));
  return true;
}

void readHeaderLine(std::string_view line, HttpRequest& request) {
  const size_t colon = line.find(':');
  // A line without a colon is skipped and does not fail the request; a repeated header replaces
  // the earlier value.
  if (colon == std::string_view::npos) return;
  const std::string name = lowerAscii(trimmed(line.substr(0, colon)));
  const std::string_view value = trimmed(line.substr(colon + 1));
  if (name == "upgrade") {
    request.upgrade = lowerAscii(value);
  } else if (name == "sec-websocket-key") {
    request.key = std::string(value);
  } else if (name == "host") {
    request.host = std::string(value);
  } else if (name == "origin") {
    request.origin = std::string(value);
  }
}

}  // namespace

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool parseHttpRequest(std::string_view text, HttpRequest& request) {
  const size_t headEnd = text.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) {
    request.complete = false;
    return true;
  }
  // Keeps the last line's own CRLF, so the find in the loop below always succeeds.
  const std::string_view head = text.substr(0, headEnd + 2);
  size_t lineEnd = head.find("\r\n");
  if (!readRequestLine(head.substr(0, lineEnd), request)) return false;
  for (size_t start = lineEnd + 2; start < head.size(); start = lineEnd + 2) {
    lineEnd = head.find("\r\n", start);
    readHeaderLine(head.substr(start, lineEnd - start), request);
  }
  request.complete = true;
  return true;
}

}  // namespace zel
