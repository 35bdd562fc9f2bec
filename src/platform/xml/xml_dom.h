#pragma once
// The XML DOM the XML signatures use, over libxml2: a complete document parsed from Unicode
// text with its white space kept, its top-level nodes, and for each node its names, text,
// named attributes, children and serialised markup. Text crosses as UTF-16, as the
// platform's DOM takes and gives it; the document's declared encoding is never acted upon.
//
// Outside input is parsed safely: no network, no external entity or DTD loaded, no entity
// expanded; a document with a document type declaration is refused, and so is one nested
// deeper than libxml2's limit, larger than `kMaxDocumentBytes` or with an element of more
// than `kMaxAttributesPerElement` attributes.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/handles/c_handle.h"

// libxml2's own types, so that its headers stay out of ours.
struct _xmlNode;
struct _xmlDoc;

namespace quor::platform::xml {

class XmlDocument;

// A node of a document; valid while its document lives.
class XmlNode {
 public:
  enum class Kind { Element, Text, CData, Comment, ProcessingInstruction, Other };

  Kind NodeKind() const;
  // The qualified name of an element, the target of a processing instruction; "#text",
  // "#cdata-section", "#comment" for the others; empty for a node of any other kind.
  std::u16string NodeName() const;
  // An element's name without its prefix; empty for every other kind of node.
  std::u16string LocalName() const;
  // The namespace name of an element; empty for one in no namespace, or for a node that is no
  // element.
  std::u16string NamespaceUri() const;
  // The text of the node and of all below it, white space kept, entities and character
  // references resolved. Below an element only text and CDATA sections count, no comment
  // and no processing instruction.
  std::u16string Text() const;
  // The value of the attribute of exactly this name (a prefixed name with its prefix);
  // nullopt when the element has none, or for a node that is no element.
  std::optional<std::u16string> Attribute(std::u16string_view name) const;
  // The child nodes in document order (elements, text, comments, ...).
  std::vector<XmlNode> Children() const;
  // The node's complete markup. For an element: the start tag with first the declarations of
  // namespaces its name (and attributes) use that are declared on its ancestors, then its
  // own namespace declarations and attributes in document order as name="value"; then the
  // children's markup as they stand; then the end tag. An element without children is
  // written as a start tag and an end tag, never as an empty-element tag. Characters are
  // written as themselves; only what XML needs escaped is escaped ("&amp;", "&lt;", "&gt;"
  // in text, and "&quot;" in attribute values besides).
  //
  // In detail, as callers that build the same text themselves must know it:
  // - Inherited declarations come for the element's own namespace first, then for those of
  //   its attributes in attribute order, each once; the "xml" prefix is never declared. Only
  //   the element Markup is called on gets them: below it they are in scope already.
  // - libxml2 keeps an element's namespace declarations apart from its attributes, so its
  //   own declarations all come before its attributes, each group in document order. Every
  //   one is written with a single blank before it, whatever white space the text had.
  // - Attribute values (namespace names too) escape '&', '<', '>', '"', and tab, CR and LF
  //   as "&#9;", "&#13;", "&#10;": written literally, a re-parse would turn them into
  //   blanks. Text escapes '&', '<', '>', and CR as "&#13;", which a re-parse would turn
  //   into LF.
  // - A comment is "<!--text-->", a processing instruction "<?target data?>" ("<?target?>"
  //   without data), a CDATA section "<![CDATA[text]]>"; any other kind of node is empty.
  std::u16string Markup() const;

 private:
  friend class XmlDocument;
  explicit XmlNode(_xmlNode* node) : m_node(node) {}
  _xmlNode* m_node;
};

// The shape of a text's tags as one linear pass sees it, before any parser: the most
// attributes on one tag (namespace declarations counted) and the deepest nesting of elements.
// Comments, CDATA sections and processing instructions are stepped over; a text that is not
// well-formed may be measured wrongly.
struct TagShape {
  std::size_t maxAttributes = 0;
  std::size_t maxDepth = 0;
};
TagShape MeasureTags(std::string_view text);

class XmlDocument {
 public:
  // The largest text parsed, in UTF-8 bytes.
  static constexpr std::size_t kMaxDocumentBytes = 64 * 1024 * 1024;
  // The most attributes one element takes, namespace declarations counted among them.
  static constexpr std::size_t kMaxAttributesPerElement = 1000;
  // The deepest nesting of elements libxml2 reads here.
  static constexpr std::size_t kMaxElementDepth = 257;

  // Null when the text is not one complete, well-formed document with every prefix declared,
  // or is refused as above or by another of libxml2's limits (10,000,000 bytes of one text
  // node or attribute value, 50,000 of a name); *error then says why, in English.
  // *parserUnavailable, when asked for, tells the one failure that is no fault of the text
  // apart: libxml2 could not even create a parser (out of memory). It is false on success
  // and on every other failure.
  static std::unique_ptr<XmlDocument> Parse(std::u16string_view text, std::string* error,
                                            bool* parserUnavailable = nullptr);
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // The top-level nodes in document order: comments, processing instructions and the root
  // element. The XML declaration is not a node.
  std::vector<XmlNode> TopLevelNodes() const;

 private:
  // xmlFreeDoc, named here without libxml2's headers.
  static void FreeDoc(_xmlDoc* doc) noexcept;
  using DocPtr = CHandle<_xmlDoc, &FreeDoc>;

  explicit XmlDocument(DocPtr doc) : m_doc(std::move(doc)) {}
  DocPtr m_doc;
};

}  // namespace quor::platform::xml
