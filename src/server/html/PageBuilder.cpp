#include "server/html/PageBuilder.h"

#include <stdexcept>
#include <unordered_map>

#include "server/RequestMemory.h"

namespace qv::html {

const std::array<std::string_view, attributeSlotCount> attributeSlotNames = {
    "id", "dir", "rel", "rev", "alt", "for", "src", "type", "href", "text", "abbr", "size",
    "face", "char", "cite", "span", "data", "axis", "Name", "name", "code", "link", "lang",
    "cols", "rows", "ismap", "shape", "style", "alink", "width", "rules", "align", "frame",
    "vlink", "defer", "color", "media", "title", "scope", "class", "manifest", "value", "clear",
    "start", "label", "action", "height", "method", "accept", "object", "scheme", "coords",
    "usemap", "onblur", "nohref", "nowrap", "hspace", "border", "valign", "vspace", "onload",
    "target", "prompt", "onfocus", "enctype", "onclick", "ontouchstart", "onkeyup", "profile",
    "version", "onreset", "charset", "standby", "colspan", "charoff", "classid", "compact",
    "declare", "rowspan", "checked", "archive", "bgcolor", "content", "noshade", "summary",
    "headers", "onselect", "readonly", "tabindex", "onchange", "noresize", "disabled",
    "longdesc", "codebase", "language", "datetime", "selected", "hreflang", "onsubmit",
    "multiple", "onunload", "codetype", "scrolling", "onkeydown", "maxlength", "valuetype",
    "accesskey", "onmouseup", "onkeypress", "ondblclick", "onmouseout", "http-equiv",
    "data-text", "background", "onmousemove", "onmouseover", "cellpadding", "onmousedown",
    "frameborder", "marginwidth", "cellspacing", "placeholder", "marginheight",
    "accept-charset",
};

namespace {

struct PageState {
    AttributeSlots attributes;
    OptionalText content;
    std::string buffer;
    // The room of the texts that the elements being evaluated set aside for their children.
    std::size_t setAside = 0;
    // Elements being evaluated.
    std::size_t depth = 0;
    // What was last told to the request's memory count for this page.
    std::size_t told = 0;
};

// What building holds is told to the request's memory count before it is taken: the texts set
// aside, the children's markup, and the element's new text. Pages up to this size are not told;
// a larger one is told in steps of a quarter, so that a page of many elements costs few tellings.
constexpr std::size_t untoldPage = 64 * 1024;

void tellHeld(PageState& state, std::size_t bytes) {
    if (bytes <= std::max(state.told, untoldPage)) return;
    const std::size_t telling = std::max(bytes, state.told + state.told / 4);
    if (!server::RequestMemory::holdNow(telling)) throw server::OverBudget();
    state.told = telling;
}

PageState& pageState() {
    thread_local PageState state;
    return state;
}

const std::unordered_map<std::string_view, std::size_t>& slotIndex() {
    static const auto index = [] {
        std::unordered_map<std::string_view, std::size_t> map;
        for (std::size_t i = 0; i < attributeSlotNames.size(); ++i) map.emplace(attributeSlotNames[i], i);
        return map;
    }();
    return index;
}

}  // namespace

std::optional<std::size_t> AttributeSlots::indexOf(std::string_view name) {
    const auto& index = slotIndex();
    if (auto it = index.find(name); it != index.end()) return it->second;
    return std::nullopt;
}

OptionalText& AttributeSlots::operator[](std::string_view name) {
    if (auto i = indexOf(name)) return values_[*i];
    throw std::invalid_argument("no attribute slot named \"" + std::string(name) + "\"");
}

AttributeSlots& htmlAttributeSlots() { return pageState().attributes; }
OptionalText& htmlContentSlot() { return pageState().content; }
std::string& htmlPageBuffer() { return pageState().buffer; }

std::string renderAttributes(const AttributeList& attributes) {
    std::string text;
    for (const auto& [name, value] : attributes) {
        if (!value) continue;
        text += ' ';
        text += name;
        text += "=\"";
        text += *value;
        text += '"';
    }
    return text;
}

void evaluateElement(std::string_view tag, const AttributeMap& attributes, const Content& content) {
    PageState& state = pageState();

    // Save and clear every slot, and start an empty buffer for the children; whatever happens,
    // the slots get their values back, and on an exception the buffer too.
    // An outermost element starts what the request's count is told afresh: what it holds then is
    // all the page holds.
    if (state.depth == 0) state.told = 0;
    struct Saved {
        PageState& state;
        decltype(AttributeSlots::values_) attributes;
        OptionalText content;
        std::string before;
        std::size_t setAside = before.capacity();
        bool written = false;
        ~Saved() {
            state.setAside -= setAside;
            --state.depth;
            state.attributes.values_ = std::move(attributes);
            state.content = std::move(content);
            if (!written) state.buffer = std::move(before);
        }
    } saved{state, std::exchange(state.attributes.values_, {}), std::exchange(state.content, std::nullopt),
            std::exchange(state.buffer, std::string())};
    state.setAside += saved.setAside;
    ++state.depth;

    if (content) content();

    // Slots in slot order; explicit attributes replace (or suppress) their slot, and names
    // outside the slots follow in name order.
    AttributeList merged;
    auto values = std::move(state.attributes.values_);
    AttributeList extra;
    for (const auto& [name, value] : attributes) {
        if (auto i = AttributeSlots::indexOf(name)) values[*i] = value;
        else extra.emplace_back(name, value);
    }
    for (std::size_t i = 0; i < attributeSlotCount; ++i)
        if (values[i]) merged.emplace_back(std::string(attributeSlotNames[i]), std::move(values[i]));
    for (auto& entry : extra) merged.push_back(std::move(entry));

    const std::string attributeText = renderAttributes(merged);
    const std::string& inner = state.content ? *state.content : state.buffer;
    const std::size_t length = saved.before.size() + tag.size() * 2 + attributeText.size() + inner.size() + 5;
    // The element's text grows into new room where the set-aside one is too small; the old room
    // goes once it is copied.
    const std::size_t room = saved.before.capacity();
    // A little more than the text, so that a line put before a whole page (its document type)
    // finds room in place.
    const std::size_t wanted = length + 16;
    const std::size_t newRoom = wanted > room ? std::max(wanted, 2 * room) : 0;
    tellHeld(state, state.setAside + inner.capacity() + state.buffer.capacity() * (state.content ? 1 : 0) + newRoom);
    std::string markup = std::move(saved.before);
    markup.reserve(wanted);
    markup += '<';
    markup += tag;
    markup += attributeText;
    markup += '>';
    markup += inner;
    markup += "</";
    markup += tag;
    markup += '>';
    state.buffer = std::move(markup);
    saved.written = true;
}

void evaluateElement(std::string_view tag, const Content& content) {
    evaluateElement(tag, AttributeMap{}, content);
}

}  // namespace qv::html
