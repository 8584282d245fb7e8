#pragma once
// The escapes of the engine: the HTML mode and the functions html, js, urlquery and markdown, and
// the quoted form of printf's %q.

#include <string>
#include <string_view>

namespace tmpl {

// & < > " ' become &amp; &lt; &gt; &#34; &#39;, a NUL byte becomes U+FFFD; the rest is copied.
void AppendHtml(std::string& out, std::string_view text);

// For a JavaScript string between either kind of quotes: \ ' " become \\ \' \", while < > & =
// and ` become \u003C \u003E \u0026 \u003D \u0060 so that the text cannot close a script or
// open a template literal; control bytes (below 0x20, and 0x7F) and U+2028, U+2029 become
// \uXXXX. Other bytes, UTF-8 included, are copied.
void AppendJs(std::string& out, std::string_view text);

// For a query string: ASCII letters, digits and - _ . ~ are copied, a blank becomes "+", every
// other byte %XX (upper-case hex).
void AppendUrlQuery(std::string& out, std::string_view text);

// For a Markdown reader, so that the text shows as typed: a backslash before each of
// \ ` * _ { } [ ] ( ) # + - . ! | < > ~; every other byte, "&" and UTF-8 included, is copied. A
// "#" right after "&" is copied too: there it opens nothing, and it may begin a character
// reference (html writes ' as &#39;), which Markdown reads as its character. So for a reader of
// Markdown that holds HTML, this escape goes after AppendHtml's: the other way round, "<" would
// become "\&lt;", where Markdown takes the "&" after the backslash as it stands and shows "&lt;".
void AppendMarkdown(std::string& out, std::string_view text);

// Between quotation marks, written so that it reads back as the same text in a template: the
// quotation mark and the backslash get a backslash before them, line feed and tab become \n and
// \t, other control bytes \u00XX; the rest is copied.
void AppendQuoted(std::string& out, std::string_view text);

}  // namespace tmpl
