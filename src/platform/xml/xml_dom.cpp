#include "platform/xml/xml_dom.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <mutex>
#include <utility>

#include "platform/handles/c_handle.h"
#include "platform/os/out_param.h"
#include "platform/text/codepage.h"

namespace quor::platform::xml {
namespace {

static_assert(XmlDocument::kMaxDocumentBytes <= INT_MAX, "libxml2 takes the text's length as an int");

// xmlFree is a function pointer the library sets, so it is called through a lambda.
using XmlStringPtr = CHandle<xmlChar, [](xmlChar* p) { xmlFree(p); }>;
using ParserCtxtPtr = CHandle<xmlParserCtxt, &xmlFreeParserCtxt>;

// Without XML_PARSE_NOENT, XML_PARSE_DTDLOAD, XML_PARSE_DTDATTR and XML_PARSE_HUGE: no entity
// is substituted, no DTD loaded and libxml2's depth and size limits hold. Blanks and CDATA
// sections stay as they are in the text.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_IGNORE_ENC | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

std::string_view View(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

// What one parse learns from libxml2's callbacks, reached through the context's _private.
// Any error counts, not only those that make libxml2 call the text ill-formed: it goes on
// building the tree after a namespace error, and cuts a text node over its size limit short
// with no more than an error report.
struct ParseState {
  std::string firstError;
  bool doctype = false;
};

ParseState& StateOf(void* userData) {
  // The SAX and error callbacks get the context's userData, which libxml2 sets to the context.
  return *static_cast<ParseState*>(static_cast<xmlParserCtxt*>(userData)->_private);
}

// libxml2 complains at error level of a namespace name that is no valid or no absolute URI,
// which the Namespaces recommendation does not require; every other error refuses, among
// them the namespace errors (an undeclared prefix, an attribute twice under two prefixes,
// a misbound "xml").
bool IsUriComplaint(const xmlError& e) { return e.code == XML_WAR_NS_URI || e.code == XML_WAR_NS_URI_RELATIVE; }

void OnError(void* userData, xmlError* e) {
  if (e == nullptr || e->level < XML_ERR_ERROR || IsUriComplaint(*e)) return;
  ParseState& state = StateOf(userData);
  if (!state.firstError.empty()) return;  // later errors mostly follow from the first
  std::string message = e->message ? e->message : "unknown error";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  state.firstError = "line " + std::to_string(e->line) + ", column " + std::to_string(e->int2) + ": " + message;
}

// Called when "<!DOCTYPE name ...ids" has been read, before any internal subset or external
// DTD: stopping here means no declaration in it is ever looked at.
void OnDocumentType(void* userData, const xmlChar*, const xmlChar*, const xmlChar*) {
  StateOf(userData).doctype = true;
  xmlStopParser(static_cast<xmlParserCtxt*>(userData));
}

void DiscardMessage(void*, const char*, ...) {}

// Some libxml2 messages bypass the context's handler (those raised without a context go to
// the thread's generic handler, stderr by default). This thread's handler is swapped for
// the length of a parse only, so that other users of libxml2 keep theirs.
class GenericErrorsDiscarded {
 public:
  GenericErrorsDiscarded() : m_handler(xmlGenericError), m_context(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, DiscardMessage);
  }
  ~GenericErrorsDiscarded() { xmlSetGenericErrorFunc(m_context, m_handler); }
  GenericErrorsDiscarded(const GenericErrorsDiscarded&) = delete;
  GenericErrorsDiscarded& operator=(const GenericErrorsDiscarded&) = delete;

 private:
  xmlGenericErrorFunc m_handler;
  void* m_context;
};

void InitialiseLibxml2Once() {
  // xmlInitParser sets up process-wide tables and is not safe to race with itself.
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

std::unique_ptr<XmlDocument> Refuse(std::string* error, std::string why) {
  SetIfWanted(error, std::move(why));
  return nullptr;
}

// Content libxml2 copies out for the caller; empty where there is none.
std::string ContentOf(const xmlNode* node) {
  XmlStringPtr content(xmlNodeGetContent(node));
  return std::string(View(content.get()));
}

template <class NodeOrAttr>
void AppendQualifiedName(std::string& out, const NodeOrAttr* n) {
  if (n->ns && n->ns->prefix) {
    out += View(n->ns->prefix);
    out += ':';
  }
  out += View(n->name);
}

// Appends `text` with each character of `special` written as its replacement.
template <std::size_t N>
void AppendEscaped(std::string& out, std::string_view text, const std::pair<char, const char*> (&special)[N]) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto hit = std::find_if(std::begin(special), std::end(special), [&](const auto& s) { return s.first == text[i]; });
    if (hit == std::end(special)) continue;
    out.append(text, start, i - start);
    out += hit->second;
    start = i + 1;
  }
  out.append(text, start);
}

// CR as a reference: the parser reads a literal one as LF.
constexpr std::pair<char, const char*> kTextEscapes[] = {{'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'\r', "&#13;"}};
// Tab, CR and LF as references: the parser normalises literal ones in a value to blanks.
constexpr std::pair<char, const char*> kAttributeEscapes[] = {
    {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\t', "&#9;"}, {'\r', "&#13;"}, {'\n', "&#10;"}};

void AppendAttribute(std::string& out, std::string_view value) {
  out += "=\"";
  AppendEscaped(out, value, kAttributeEscapes);
  out += '"';
}

// Without entity substitution libxml2 leaves each '&' of an attribute value (from "&amp;" or
// "&#38;") as "&#38;" for a later decoding pass that namespace names never get. Every '&'
// in the name stems from one such reference, so one pass turning them back is exact.
std::string NamespaceName(const xmlNs* ns) {
  constexpr std::string_view kAmpersand = "&#38;";
  std::string_view href = View(ns->href);
  std::string name;
  for (std::size_t at; (at = href.find(kAmpersand)) != std::string_view::npos;
       href.remove_prefix(at + kAmpersand.size())) {
    name.append(href, 0, at);
    name += '&';
  }
  name += href;
  return name;
}

void AppendNamespaceDeclaration(std::string& out, const xmlNs* ns) {
  out += " xmlns";
  if (ns->prefix) {
    out += ':';
    out += View(ns->prefix);
  }
  AppendAttribute(out, NamespaceName(ns));
}

bool DeclaresItself(const xmlNode* element, const xmlNs* ns) {
  for (const xmlNs* d = element->nsDef; d; d = d->next)
    if (d == ns) return true;
  return false;
}

// Namespaces the element's name and attributes use but its ancestors declare. libxml2 points
// a name at the declaration in scope, so a namespace declared on the element itself is
// recognised as the very same declaration.
void AppendInheritedNamespaces(std::string& out, const xmlNode* element) {
  std::vector<const xmlNs*> written;
  auto declare = [&](const xmlNs* ns) {
    if (!ns || DeclaresItself(element, ns)) return;
    if (ns->prefix && View(ns->prefix) == "xml") return;  // bound by XML itself
    if (std::find(written.begin(), written.end(), ns) != written.end()) return;
    written.push_back(ns);
    AppendNamespaceDeclaration(out, ns);
  };
  declare(element->ns);
  for (const xmlAttr* a = element->properties; a; a = a->next) declare(a->ns);
}

void AppendMarkup(std::string& out, const xmlNode* node, bool apex) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
      out += '<';
      AppendQualifiedName(out, node);
      if (apex) AppendInheritedNamespaces(out, node);
      for (const xmlNs* ns = node->nsDef; ns; ns = ns->next) AppendNamespaceDeclaration(out, ns);
      for (const xmlAttr* a = node->properties; a; a = a->next) {
        out += ' ';
        AppendQualifiedName(out, a);
        AppendAttribute(out, ContentOf(reinterpret_cast<const xmlNode*>(a)));
      }
      out += '>';
      // Nesting is bounded by the parser's depth limit, so recursion stays shallow.
      for (const xmlNode* c = node->children; c; c = c->next) AppendMarkup(out, c, false);
      out += "</";
      AppendQualifiedName(out, node);
      out += '>';
      break;
    case XML_TEXT_NODE: AppendEscaped(out, View(node->content), kTextEscapes); break;
    case XML_CDATA_SECTION_NODE:
      out += "<![CDATA[";
      out += View(node->content);
      out += "]]>";
      break;
    case XML_COMMENT_NODE:
      out += "<!--";
      out += View(node->content);
      out += "-->";
      break;
    case XML_PI_NODE:
      out += "<?";
      out += View(node->name);
      if (!View(node->content).empty()) {
        out += ' ';
        out += View(node->content);
      }
      out += "?>";
      break;
    default: break;
  }
}

}  // namespace

XmlNode::Kind XmlNode::NodeKind() const {
  switch (m_node->type) {
    case XML_ELEMENT_NODE: return Kind::Element;
    case XML_TEXT_NODE: return Kind::Text;
    case XML_CDATA_SECTION_NODE: return Kind::CData;
    case XML_COMMENT_NODE: return Kind::Comment;
    case XML_PI_NODE: return Kind::ProcessingInstruction;
    default: return Kind::Other;
  }
}

std::u16string XmlNode::NodeName() const {
  switch (NodeKind()) {
    case Kind::Element: {
      std::string name;
      AppendQualifiedName(name, m_node);
      return Utf8ToWide(name);
    }
    case Kind::ProcessingInstruction: return Utf8ToWide(View(m_node->name));
    case Kind::Text: return u"#text";
    case Kind::CData: return u"#cdata-section";
    case Kind::Comment: return u"#comment";
    case Kind::Other: break;
  }
  return {};
}

std::u16string XmlNode::LocalName() const {
  if (NodeKind() != Kind::Element) return {};
  return Utf8ToWide(View(m_node->name));
}

std::u16string XmlNode::NamespaceUri() const {
  if (NodeKind() != Kind::Element || !m_node->ns) return {};
  return Utf8ToWide(NamespaceName(m_node->ns));
}

std::u16string XmlNode::Text() const { return Utf8ToWide(ContentOf(m_node)); }

std::optional<std::u16string> XmlNode::Attribute(std::u16string_view name) const {
  if (NodeKind() != Kind::Element) return std::nullopt;
  const std::string wanted = WideToUtf8(name);
  std::string qualified;
  for (const xmlAttr* a = m_node->properties; a; a = a->next) {
    qualified.clear();
    AppendQualifiedName(qualified, a);
    if (qualified == wanted) return Utf8ToWide(ContentOf(reinterpret_cast<const xmlNode*>(a)));
  }
  return std::nullopt;
}

std::vector<XmlNode> XmlNode::Children() const {
  std::vector<XmlNode> children;
  // Only an element's children are nodes of the document's tree (an entity reference's
  // would be its declaration's).
  if (NodeKind() != Kind::Element) return children;
  for (xmlNode* c = m_node->children; c; c = c->next) children.push_back(XmlNode(c));
  return children;
}

std::u16string XmlNode::Markup() const {
  // One buffer for the whole subtree, converted once.
  std::string out;
  AppendMarkup(out, m_node, true);
  return Utf8ToWide(out);
}

// libxml2 compares each attribute of a tag with those before it, in time the square of their
// number, and goes on reading tags after an error: a count made before it starts is what
// keeps one tag from holding a caller for minutes. Every attribute has exactly one '='
// outside quotes.
TagShape MeasureTags(std::string_view text) {
  TagShape shape;
  std::size_t depth = 0;
  std::size_t i = 0;
  const auto stepOver = [&](std::string_view start, std::string_view end) {
    if (text.substr(i, start.size()) != start) return false;
    const std::size_t at = text.find(end, i + start.size());
    i = at == std::string_view::npos ? text.size() : at + end.size();
    return true;
  };
  while ((i = text.find('<', i)) != std::string_view::npos) {
    if (stepOver("<!--", "-->") || stepOver("<![CDATA[", "]]>") || stepOver("<?", "?>")) continue;
    const bool closing = i + 1 < text.size() && text[i + 1] == '/';
    std::size_t equals = 0;
    char quote = 0;
    char last = 0;
    for (++i; i < text.size(); ++i) {
      const char c = text[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '=') {
        ++equals;
      } else if (c == '>') {
        break;
      }
      if (!std::isspace(static_cast<unsigned char>(c))) last = c;
    }
    shape.maxAttributes = std::max(shape.maxAttributes, equals);
    if (closing) {
      if (depth > 0) --depth;
    } else if (last != '/') {
      shape.maxDepth = std::max(shape.maxDepth, ++depth);
    } else {
      shape.maxDepth = std::max(shape.maxDepth, depth + 1);
    }
  }
  return shape;
}

std::unique_ptr<XmlDocument> XmlDocument::Parse(std::u16string_view text, std::string* error, bool* parserUnavailable) {
  SetIfWanted(parserUnavailable, false);
  const auto tooLarge = [error] {
    return Refuse(error, "The XML text is larger than " + std::to_string(kMaxDocumentBytes) + " bytes in UTF-8.");
  };
  // Every UTF-16 unit takes at least one byte in UTF-8: a text this long is refused unconverted.
  if (text.size() > kMaxDocumentBytes) return tooLarge();
  const std::string utf8 = WideToUtf8(text);
  if (utf8.size() > kMaxDocumentBytes) return tooLarge();
  if (MeasureTags(utf8).maxAttributes > kMaxAttributesPerElement)
    return Refuse(error, "An element carries more than " + std::to_string(kMaxAttributesPerElement) + " attributes.");

  InitialiseLibxml2Once();
  GenericErrorsDiscarded quiet;
  ParserCtxtPtr ctxt(xmlNewParserCtxt());
  if (!ctxt || !ctxt->sax) {
    SetIfWanted(parserUnavailable, true);
    return Refuse(error, "libxml2 could not create a parser.");
  }
  ParseState state;
  ctxt->_private = &state;
  ctxt->sax->serror = OnError;
  ctxt->sax->internalSubset = OnDocumentType;

  // The text is UTF-8 now, whatever its declaration says.
  DocPtr doc(
      xmlCtxtReadMemory(ctxt.get(), utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8", kParseOptions));
  // The subsets are checked too, should a libxml2 ever build one without the callback.
  if (state.doctype || (doc && (doc->intSubset || doc->extSubset)))
    return Refuse(error, "A document type declaration (<!DOCTYPE ...>) is not allowed.");
  if (!doc || !ctxt->wellFormed || !state.firstError.empty() || !xmlDocGetRootElement(doc.get())) {
    if (state.firstError.empty()) state.firstError = "The text is not a well-formed XML document.";
    return Refuse(error, std::move(state.firstError));
  }
  return std::unique_ptr<XmlDocument>(new XmlDocument(std::move(doc)));
}

void XmlDocument::FreeDoc(_xmlDoc* doc) noexcept { xmlFreeDoc(doc); }

std::vector<XmlNode> XmlDocument::TopLevelNodes() const {
  std::vector<XmlNode> nodes;
  for (xmlNode* c = m_doc->children; c; c = c->next) nodes.push_back(XmlNode(c));
  return nodes;
}

}  // namespace quor::platform::xml
