// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/ExternalXml.h"
#include "device/ExternalFile.h"

#include <expat.h>

#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace
{
// The framework appends an attribute only after walking the element's whole list
// (setAttribute looks for the name first), so an element of n attributes costs n²
// steps; its own parser appends at the end in one step, as a friend. The reader does
// the same through the one pointer to the list that an explicit instantiation may name.
auto& attributesOf (juce::XmlElement& element);

// Instantiating the template defines the friend function declared above, with the member pointer
// built into its body. Its return type is deduced from that body, so the instantiation has to
// stand before the first use, in Builder::start().
template <auto list>
struct AttributeListAccess
{
    friend auto& attributesOf (juce::XmlElement& element) { return element.*list; }
};
} // namespace

// Access checks do not apply to the names in an explicit instantiation, which is why the private
// member can be named here and not in an ordinary expression.
template struct AttributeListAccess<&juce::XmlElement::attributes>;

//==============================================================================
class ExternalXml::Builder
{
public:
    // When expat gives no parser the handlers are left unset, and parse() reports the failure. The
    // callbacks get this object's address as their user data, so a Builder has to stay where it
    // was made.
    Builder()
        : parser (XML_ParserCreate (nullptr))
    {
        if (parser == nullptr)
            return;

        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, startElement, endElement);
        XML_SetCharacterDataHandler (parser, characterData);
        XML_SetCdataSectionHandler (parser, startCdata, endCdata);

        // A document type brings entities with it, and the expansion of entities is
        // what a hostile file would use: none is taken in.
        XML_SetStartDoctypeDeclHandler (parser, startDoctype);
        // Entity declarations stop the parse by themselves too, and external parameter entities
        // are not read.
        XML_SetEntityDeclHandler (parser, entityDeclaration);
        XML_SetParamEntityParsing (parser, XML_PARAM_ENTITY_PARSING_NEVER);
    }

    ~Builder()
    {
        if (parser != nullptr)
            XML_ParserFree (parser);
    }

    // Good for one document per Builder: the data is passed as the final piece, and the finished
    // root is moved out to the caller. The error text is written only when the result is null.
    std::unique_ptr<juce::XmlElement> parse (const char* data, size_t size, juce::String& error)
    {
        if (parser == nullptr)
        {
            error = "out of memory";
            return nullptr;
        }

        // Checked before the size is narrowed to int for expat. Text handed in directly has not
        // been through the limit of ExternalFile::read().
        if ((juce::int64) size > maxFileBytes)
        {
            error = "larger than " + juce::String (maxFileBytes) + " bytes";
            return nullptr;
        }

        if (XML_Parse (parser, data, (int) size, XML_TRUE) != XML_STATUS_OK)
        {
            // A refusal from a callback also ends here, with expat reporting just an aborted
            // parse. The reason kept by refuse() says more, so expat's own message and line fill
            // in only when there is none.
            if (refusal.isEmpty())
                refusal = juce::String (XML_ErrorString (XML_GetErrorCode (parser))) + " at line " + juce::String ((juce::int64) XML_GetCurrentLineNumber (parser));

            error = refusal;
            return nullptr;
        }

        if (root == nullptr)
        {
            error = "no element";
            return nullptr;
        }

        return std::move (root);
    }

private:
    // An element whose end tag has not come yet. Its finished children wait here in document order
    // and are attached in end(); the text holds the raw UTF-8 since the last tag or CDATA
    // boundary.
    struct Open
    {
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
        std::string text;
    };

    // The first reason is the one reported. XML_FALSE makes the stop final, but expat may still
    // deliver a callback or two, such as the end of an empty element, so the handlers have to cope
    // with being called after a refusal.
    void refuse (const juce::String& reason)
    {
        if (refusal.isEmpty())
            refusal = reason;

        XML_StopParser (parser, XML_FALSE);
    }

    // Each distinct name is made once: the elements share its text, the attributes
    // its pooled identifier.
    struct Name
    {
        juce::String text;
        juce::Identifier identifier;
    };

    // Returns null once it has refused, and the caller must then give up. Tags and attributes
    // share one table: <a b="1"><b a="2"/></a> takes two entries, not four.
    const Name* findName (const char* name)
    {
        std::string key (name);

        if (auto found = names.find (key); found != names.end())
            return &found->second;

        // Tested only for a name not seen before, so a full table still serves the names it holds.
        if ((int) names.size() >= maxNames)
        {
            refuse ("more than " + juce::String (maxNames) + " distinct names");
            return nullptr;
        }

        const auto text = juce::String::fromUTF8 (name);
        return &names.emplace (std::move (key), Name { text, juce::Identifier (text) }).first->second;
    }

    // Text elements count as well, since each is a node in the tree: <a>x<b/>y</a> comes to four.
    // Exactly maxElements pass; the next one is refused.
    bool countElement()
    {
        if (++elements > maxElements)
        {
            refuse ("more than " + juce::String (maxElements) + " elements");
            return false;
        }

        return true;
    }

    // Text between two tags becomes one text element when it is not blank, and a CDATA
    // section one of its own in any case, as the framework's parser has them.
    void flushText (Open& open, bool evenWhenBlank = false)
    {
        if (open.text.empty() && ! evenWhenBlank)
            return;

        const auto text = juce::String::fromUTF8 (open.text.data(), (int) open.text.size());
        open.text.clear();

        // The blank test comes first, so indentation between tags is dropped without using up the
        // element count.
        if ((evenWhenBlank || text.trim().isNotEmpty()) && countElement())
            open.children.emplace_back (juce::XmlElement::createTextElement (text));
    }

    void start (const char* name, const char** attributes)
    {
        // The new element is not on the stack yet, so at most maxNesting are open at once. This
        // also bounds how deep a recursive walk of the finished tree goes.
        if ((int) stack.size() >= maxNesting)
        {
            refuse ("nested deeper than " + juce::String (maxNesting) + " levels");
            return;
        }

        const auto* tag = countElement() ? findName (name) : nullptr;

        if (tag == nullptr)
            return;

        // Expat passes names and values in turn, ended by a null: a, 1, b, 2, null makes a count
        // of 2. Counting first means an element with too many attributes is refused before any
        // node is made.
        int count = 0;

        for (auto** a = attributes; *a != nullptr; a += 2)
            ++count;

        if (count > maxAttributes)
        {
            refuse ("more than " + juce::String (maxAttributes) + " attributes on one element");
            return;
        }

        // The parent's text so far comes before this child, so it has to join the children now. In
        // <p>one<b/>two</p> this keeps the order "one", b, "two".
        if (! stack.empty())
            flushText (stack.back());

        auto element = std::make_unique<juce::XmlElement> (tag->text);
        // The node type is private to the framework's class, so it is deduced from the list's
        // pointer instead of being named. The appender remembers the tail, and the list owns the
        // nodes added through it.
        auto& list = attributesOf (*element);
        using Node = std::remove_pointer_t<decltype (list.get())>;
        typename std::remove_reference_t<decltype (list)>::Appender appender (list);

        // The parser has refused a duplicate attribute already.
        for (auto** a = attributes; *a != nullptr; a += 2)
        {
            const auto* attribute = findName (a[0]);

            // The element is not on the stack yet, so leaving here frees it together with the
            // attributes it already has.
            if (attribute == nullptr)
                return;

            appender.append (new Node (attribute->identifier, juce::String::fromUTF8 (a[1])));
        }

        stack.push_back ({ std::move (element), {}, {} });
    }

    // Closes the innermost element: its last text is flushed, its children are attached, and it
    // goes to its parent or becomes the root. Children A, B, C are prepended as C, B, A and so end
    // up in document order.
    void end()
    {
        // A refused outermost element can still get its end callback, with nothing on the stack.
        if (stack.empty())
            return;

        auto open = std::move (stack.back());
        stack.pop_back();
        flushText (open);

        // Prepending takes one step, appending a walk along the children.
        for (auto it = open.children.rbegin(); it != open.children.rend(); ++it)
            open.element->prependChildElement (it->release());

        // With the stack empty this was the outermost element. After a refusal a root may be set
        // from an incomplete tree, but parse() returns null then and the Builder frees it.
        if (stack.empty())
            root = std::move (open.element);
        else
            stack.back().children.push_back (std::move (open.element));
    }

    static void XMLCALL startElement (void* user, const XML_Char* name, const XML_Char** attributes)
    {
        static_cast<Builder*> (user)->start (name, attributes);
    }

    static void XMLCALL endElement (void* user, const XML_Char*)
    {
        static_cast<Builder*> (user)->end();
    }

    // Expat may deliver one run of text in several pieces, none of them null-terminated, so they
    // are joined by length and decoded later in flushText().
    static void XMLCALL characterData (void* user, const XML_Char* text, int length)
    {
        auto& builder = *static_cast<Builder*> (user);

        if (! builder.stack.empty())
            builder.stack.back().text.append (text, (size_t) length);
    }

    // Ends the ordinary text before the section, so that the two stay apart: a<![CDATA[b]]>c gives
    // three text elements.
    static void XMLCALL startCdata (void* user)
    {
        auto& builder = *static_cast<Builder*> (user);

        if (! builder.stack.empty())
            builder.flushText (builder.stack.back());
    }

    // Passing true keeps a section that is blank or even empty.
    static void XMLCALL endCdata (void* user)
    {
        auto& builder = *static_cast<Builder*> (user);

        if (! builder.stack.empty())
            builder.flushText (builder.stack.back(), true);
    }

    // Called as the declaration opens, before the declarations inside it are handled.
    static void XMLCALL startDoctype (void* user, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        static_cast<Builder*> (user)->refuse ("a document type declaration");
    }

    static void XMLCALL entityDeclaration (void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                           const XML_Char*, const XML_Char*, const XML_Char*)
    {
        static_cast<Builder*> (user)->refuse ("an entity declaration");
    }

    XML_Parser parser = nullptr;
    std::vector<Open> stack;
    std::unique_ptr<juce::XmlElement> root;
    std::unordered_map<std::string, Name> names;
    int elements = 0;
    // Empty until the first refusal.
    juce::String refusal;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Builder)
};

//==============================================================================
std::unique_ptr<juce::XmlElement> ExternalXml::parse (const void* utf8, size_t numBytes, juce::String& error)
{
    // A new Builder for each call, so names, counts and a refusal do not carry over between
    // documents.
    Builder builder;
    return builder.parse (static_cast<const char*> (utf8), numBytes, error);
}

std::unique_ptr<juce::XmlElement> ExternalXml::parse (const juce::String& text, juce::String& error)
{
    // The byte count leaves out the terminating zero, which expat would reject as content.
    return parse (text.toRawUTF8(), text.getNumBytesAsUTF8(), error);
}

std::unique_ptr<juce::XmlElement> ExternalXml::parse (const juce::String& text)
{
    juce::String error;
    return parse (text, error);
}

// Tells two failures apart: readable is false when the bytes could not be had, which includes a
// file over the limit, and true with a null result when they were read but not accepted as XML.
std::unique_ptr<juce::XmlElement> ExternalXml::readFile (const juce::File& file, juce::String& error, bool& readable)
{
    const auto contents = ExternalFile::read (file, maxFileBytes);
    readable = contents.outcome == ExternalFile::Outcome::read;

    if (! readable)
    {
        error = "cannot read " + file.getFullPathName();
        return nullptr;
    }

    return parse (contents.bytes.getData(), contents.bytes.getSize(), error);
}

// For callers that need no reason: both kinds of failure come back as null.
std::unique_ptr<juce::XmlElement> ExternalXml::readFile (const juce::File& file)
{
    juce::String error;
    bool readable = false;
    return readFile (file, error, readable);
}
