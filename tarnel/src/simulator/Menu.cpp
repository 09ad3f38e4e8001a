/*
 * Builds menus from an XML layout and shows or hides their items at run time. Loading fills one
 * registry of menus and items and gives the frame an empty menu bar. An item enters its host menu
 * through setShown; a menu joins the bar with its first shown item and leaves it with its last. A
 * command travels from the frame to onMenuCommand, which finds the item from the id, and on to
 * MenuItem::onCommand, which changes the value or, for a SIMPLE item, fires MenuItemSelectedEvent
 * directly.
 */
#include "Menu.h"

#include "module/ApplicationState.h"
#include "util/LogPrint.h"
#include "module/XmlHelpers.h"

#include <algorithm>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include <cctype>
#include <map>
#include <sstream>

namespace tarnel {

namespace {

const char* const kSource = "src/simulator/MenuItem";
constexpr int kFirstCommandId = 6000;
constexpr int kLastCommandId = 7000;
// Item n has the ids from 6000 + 10n: the first for its own entry, the following nine for the
// choices of an enumeration. Item 3 has 6030, and its second choice 6032.
constexpr int kIdsPerItem = 10;

// An item's index in `byCommand` is encoded in its command id, so entries must not be reordered or
// removed singly. The menu bar belongs to the frame; `menuBar` only points to it.
struct Registry {
    std::vector<std::shared_ptr<Menu>> menus;
    std::map<std::string, std::shared_ptr<MenuItem>> byName;
    std::vector<std::shared_ptr<MenuItem>> byCommand;
    wxMenuBar* menuBar = nullptr;
    wxFrame* frame = nullptr;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

std::string attribute(wxXmlNode* node, const char* name, bool& present) {
    wxString value;
    present = node->GetAttribute(name, &value);
    return value.utf8_string();
}

std::string optionalAttribute(wxXmlNode* node, const char* name) {
    bool present = false;
    return attribute(node, name, present);
}

void onMenuCommand(wxCommandEvent& event) {
    Registry& menus = registry();
    // The division drops the choice number: 6032 gives 32 / 10 = 3, the same item as 6030. The
    // bound id range can reach past the loaded items, hence the test.
    auto index = static_cast<std::size_t>(event.GetId() - kFirstCommandId) / kIdsPerItem;
    if (index < menus.byCommand.size()) {
        menus.byCommand[index]->onCommand(event.GetId(), event.IsChecked());
    }
}

} // namespace

MenuItemNotFoundException::MenuItemNotFoundException(const std::string& name)
    : Exception("Could not find menu option \"" + name + "\""), name_(name) {}

// Marks the first character that matches `key`, ignoring case, and appends the shortcut behind a
// tab, the form the window library parses: "Exit" with key "x" and shortcut "Ctrl+Q" becomes
// "E&xit", a tab and "Ctrl+Q". Without a key the label comes back unchanged, even when a shortcut
// is given.
std::string menuLabelText(const std::string& label, const std::string& key, const std::string& shortcut) {
    if (key.empty()) {
        return label;
    }
    std::string text = label;
    auto wanted = std::tolower(static_cast<unsigned char>(key[0]));
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) == wanted) {
            text.insert(i, "&");
            break;
        }
    }
    if (!shortcut.empty()) {
        text += "\t" + shortcut;
    }
    return text;
}

// ---- Menu ----

Menu::Menu(const std::string& label) : label_(label), menu_(new wxMenu) {}

Menu::~Menu() {
    // An attached menu belongs to the menu bar, which deletes it; a detached one is still this
    // object's own.
    if (!attached_) {
        delete menu_;
    }
}

void Menu::attach() {
    Registry& menus = registry();
    if (attached_ || menus.menuBar == nullptr) {
        return;
    }
    // The position is the number of attached menus that precede this one in the layout. With A, B,
    // C and only A attached, C goes in at 1; B, attached later, also gets 1 and pushes C to 2.
    std::size_t index = 0;
    for (const auto& other : menus.menus) {
        if (other.get() == this) {
            break;
        }
        if (other->attached_) {
            ++index;
        }
    }
    menus.menuBar->Insert(index, menu_, wxString::FromUTF8(label_));
    attached_ = true;
}

void Menu::detach() {
    Registry& menus = registry();
    if (!attached_ || menus.menuBar == nullptr) {
        return;
    }
    int index = menus.menuBar->FindMenu(wxString::FromUTF8(label_));
    if (index == wxNOT_FOUND) {
        return;
    }
    // Remove hands the menu back undeleted; clearing attached_ makes the destructor responsible
    // for it again.
    menus.menuBar->Remove(static_cast<std::size_t>(index));
    attached_ = false;
}

// ---- MenuItem ----

MenuItem::MenuItem(Menu& menu, const std::string& name, const std::string& text, int commandId)
    : menu_(menu), name_(name), text_(text), commandId_(commandId) {}

MenuItem& MenuItem::find(const std::string& name) {
    Registry& menus = registry();
    auto found = menus.byName.find(name);
    if (found == menus.byName.end()) {
        throw MenuItemNotFoundException(name);
    }
    return *found->second;
}

void MenuItem::setType(Type type) {
    if (type == type_) {
        return;
    }
    // setShown picks the kind of host entry from the type, so a change while shown would leave the
    // two out of step.
    if (isShown()) {
        LogPrint(1, kSource, __LINE__, "Attempt to modify type with menu visible");
        return;
    }
    type_ = type;
}

void MenuItem::addValue(const std::string& name, const std::string& label) {
    setType(ENUMERATION);
    for (const auto& value : values_) {
        if (value.first == name && !value.second.empty()) {
            return;
        }
    }
    values_.emplace_back(name, label);
}

void MenuItem::setValue(const std::string& value) {
    // The stored value, not the entry's check mark: when the user picks a
    // check entry, the window library has already toggled the mark.
    std::string old = value_;
    switch (type_) {
    case SIMPLE:
        LogPrint(1, kSource, __LINE__, "Cannot set value of SIMPLE menu items");
        return;
    case BOOLEAN:
        if (value == "true" || value == "1") {
            value_ = "true";
        } else if (value == "false" || value == "0") {
            value_ = "false";
        } else {
            LogPrint(1, kSource, __LINE__, "Bad BOOLEAN MenuItem value: %s", value.c_str());
            return;
        }
        break;
    case ENUMERATION:
        for (const auto& choice : values_) {
            if (choice.first == value) {
                value_ = value;
                break;
            }
        }
        break;
    }
    if (value_ != old) {
        // The mark is updated before the event: a shown BOOLEAN answers getValue from its check
        // mark, so a listener would otherwise read the old state.
        refresh();
        MenuItemSelectedEvent(this).fire();
    }
}

std::string MenuItem::getValue() const {
    if (type_ == SIMPLE) {
        return std::string();
    }
    if (type_ == BOOLEAN && hostItem_ != nullptr) {
        return hostItem_->IsChecked() ? "true" : "false";
    }
    return value_;
}

void MenuItem::refresh() {
    if (hostItem_ == nullptr) {
        return;
    }
    if (type_ == BOOLEAN) {
        hostItem_->Check(value_ == "true");
    } else if (type_ == ENUMERATION) {
        // The choices are check entries, so that a value the item does not
        // list shows no choice; exactly the value's entry is checked.
        wxMenu* submenu = hostItem_->GetSubMenu();
        if (submenu == nullptr) {
            return;
        }
        // The ids follow the order of values_, starting one above the item's own, just as setShown
        // numbered them.
        int id = commandId_;
        for (const auto& choice : values_) {
            submenu->Check(++id, choice.first == value_);
        }
        if (!value_.empty() && !isListed(value_)) {
            LogPrint(1, kSource, __LINE__, "Could not find submenu %s for item %s", value_.c_str(), name_.c_str());
        }
    }
}

void MenuItem::clearChoice() {
    if (type_ != ENUMERATION) {
        return;
    }
    value_.clear();
    refresh();
}

bool MenuItem::isListed(const std::string& value) const {
    return std::any_of(values_.begin(), values_.end(), [&](const auto& choice) { return choice.first == value; });
}

// Where the item's entry goes in its host menu, and whether a separator
// goes before or after it (see the header: separators stand only between
// groups that both show items).
std::size_t MenuItem::hostPosition(bool& before, bool& after) const {
    // `p` counts the host positions taken before this item, separators included. `pending` means a
    // layout separator was passed after a shown item and no shown item has followed yet; several
    // in a row count once, leading ones not at all. `adjacent` means a shown item of the same
    // group comes before this one, so no new separator is needed.
    std::size_t p = 0;
    bool pending = false;
    bool adjacent = false;
    std::size_t self = 0;
    before = false;
    after = false;
    for (std::size_t i = 0; i < menu_.items.size(); ++i) {
        const MenuItem* entry = menu_.items[i].get();
        if (entry == nullptr) {
            adjacent = false;
            if (p != 0) {
                pending = true;
            }
        } else if (entry == this) {
            before = pending;
            self = i;
            break;
        } else if (entry->isShown()) {
            adjacent = true;
            if (pending) {
                ++p;
                pending = false;
            }
            ++p;
        }
    }
    // Otherwise the next shown item decides. In A, |, B, C with A and C shown, B starts with p = 1
    // and `before`, but C's separator already opens their group, so B goes behind it at 2. In B,
    // |, C with C shown, p is 0 and B needs a separator after it. In A, |, B, |, C with A and C
    // shown, p stays 1 and B brings its own separator before it.
    if (!adjacent) {
        bool separatorBetween = false;
        for (std::size_t j = self + 1; j < menu_.items.size(); ++j) {
            const MenuItem* entry = menu_.items[j].get();
            if (entry == nullptr) {
                separatorBetween = true;
            } else if (entry->isShown()) {
                if (!separatorBetween && before) {
                    ++p;
                    before = false;
                } else if (separatorBetween && !before) {
                    after = true;
                }
                break;
            }
        }
    }
    return p;
}

void MenuItem::setShown(bool shown) {
    if (shown == isShown()) {
        return;
    }
    wxMenu* host = menu_.getHostMenu();
    if (shown) {
        wxMenuItem* entry = nullptr;
        wxString text = wxString::FromUTF8(text_);
        switch (type_) {
        case SIMPLE:
            entry = new wxMenuItem(nullptr, commandId_, text, wxEmptyString, wxITEM_NORMAL);
            break;
        case BOOLEAN:
            entry = new wxMenuItem(nullptr, commandId_, text, wxEmptyString, wxITEM_CHECK);
            break;
        case ENUMERATION: {
            auto* submenu = new wxMenu;
            int id = commandId_;
            for (const auto& choice : values_) {
                submenu->AppendCheckItem(++id, wxString::FromUTF8(choice.second));
            }
            entry = new wxMenuItem(nullptr, commandId_, text, wxEmptyString, wxITEM_NORMAL, submenu);
            break;
        }
        default:
            LogPrint(2, kSource, __LINE__, "Unhandled MenuItem type");
            return;
        }
        bool before = false;
        bool after = false;
        std::size_t p = hostPosition(before, after);
        // Every insertion uses the same index and pushes the earlier ones down, so the pieces go
        // in from last to first. hostPosition sets at most one of the two flags.
        if (after) {
            host->InsertSeparator(p);
        }
        host->Insert(p, entry);
        if (before) {
            host->InsertSeparator(p);
        }
        // refresh works through hostItem_, and Enable finds the entry by its id, so both must
        // follow the insertion. Enable applies a state that was set while the item was hidden.
        hostItem_ = entry;
        menu_.attach();
        refresh();
        host->Enable(commandId_, enabled_);
        return;
    }
    if (type_ != SIMPLE) {
        value_ = getValue();  // a BOOLEAN keeps its last check mark
    }
    // Remove takes the entry out without deleting it; the delete at the end also frees an
    // enumeration's submenu. hostItem_ is cleared only after getValue has read the check mark.
    wxMenuItem* entry = host->Remove(hostItem_);
    hostItem_ = nullptr;
    auto dropSeparatorAt = [host](std::size_t index) {
        if (index < host->GetMenuItemCount() && host->FindItemByPosition(index)->IsSeparator()) {
            host->Destroy(host->FindItemByPosition(index));
        }
    };
    // Hiding B in B, |, C leaves a separator at the top, which the first call drops; the second
    // does the same at the bottom. The count is tested in between because 0 − 1 would wrap around.
    dropSeparatorAt(0);
    if (host->GetMenuItemCount() > 0) {
        dropSeparatorAt(host->GetMenuItemCount() - 1);
    }
    if (host->GetMenuItemCount() == 0) {
        menu_.detach();
    }
    delete entry;
}

void MenuItem::enable(bool enabled) {
    enabled_ = enabled;
    if (hostItem_ != nullptr) {
        menu_.getHostMenu()->Enable(commandId_, enabled);
    }
}

void MenuItem::onCommand(int id, bool checked) {
    switch (type_) {
    case BOOLEAN:
        setValue(checked ? "true" : "false");
        break;
    case ENUMERATION: {
        // For 6032 this is 32 % 10 − 1 = 1, the second choice. The item's own id 6030 gives −1,
        // which turns into a huge unsigned number and fails the range test.
        auto index = static_cast<unsigned>((id - kFirstCommandId) % kIdsPerItem - 1);
        if (index < values_.size()) {
            setValue(values_[index].first);
            // Choosing the checked entry again unchecked it in the window
            // library; the value is unchanged, so its mark comes back.
            refresh();
        } else {
            LogPrint(1, kSource, __LINE__, "Invalid index %d", static_cast<int>(index));
        }
        break;
    }
    case SIMPLE:
        MenuItemSelectedEvent(this).fire();
        break;
    }
}

// ---- Loading ----

const std::vector<std::shared_ptr<Menu>>& menus() {
    return registry().menus;
}

void resetMenus() {
    Registry& menus = registry();
    // The lookup tables release the items first, so they do not keep items alive after the menus
    // those refer to. The bar is only forgotten here, not deleted.
    menus.byName.clear();
    menus.byCommand.clear();
    menus.menus.clear();
    menus.menuBar = nullptr;
    menus.frame = nullptr;
}

void loadMenuLayout(wxFrame& frame) {
    loadMenuLayoutFrom(frame, (resourceRoot() + "etc/menu.conf").text());
}

void loadMenuLayoutFrom(wxFrame& frame, const std::string& path) {
    std::ostringstream content;
    content << Path::openInputStream(Path(path))->rdbuf();
    std::string bytes = content.str();
    // The stream reads from `bytes` in place, so the string must live until Load is done.
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxXmlDocument document;
    {
        wxLogNull quiet;
        if (!document.Load(stream, "UTF-8") || document.GetRoot() == nullptr ||
            document.GetRoot()->GetName() != "menu-layout") {
            throw BadXmlDataException(path, 0, path + " is not a valid menu layout file.");
        }
    }
    Registry& menus = registry();
    wxXmlNode* root = document.GetRoot();
    auto fail = [&path](wxXmlNode* node, const std::string& text) {
        throw BadXmlDataException(path, node->GetLineNumber(), text);
    };
    // The two required attributes of items and values, name first.
    auto nameAndLabel = [&fail](wxXmlNode* node, const std::string& tag) {
        bool hasName = false;
        bool hasLabel = false;
        std::string name = attribute(node, "name", hasName);
        std::string label = attribute(node, "label", hasLabel);
        if (!hasName) {
            fail(node, "<" + tag + "> tag missing a name property.");
        }
        if (!hasLabel) {
            fail(node, "<" + tag + "> tag missing a label property.");
        }
        return std::make_pair(name, label);
    };
    for (wxXmlNode* child = root->GetChildren(); child != nullptr; child = child->GetNext()) {
        std::string name = child->GetName().utf8_string();
        if (name == "comment") {
            continue;
        }
        if (name != "menu") {
            fail(child, "Illegal <" + name + "> tag within <" + root->GetName().utf8_string() + ">");
        }
        bool hasLabel = false;
        std::string label = attribute(child, "label", hasLabel);
        if (!hasLabel) {
            fail(child, "<menu> tag missing a label property.");
        }
        auto menu = std::make_shared<Menu>(menuLabelText(label, optionalAttribute(child, "key"), ""));
        menus.menus.push_back(menu);
        for (wxXmlNode* entry = child->GetChildren(); entry != nullptr; entry = entry->GetNext()) {
            std::string entryName = entry->GetName().utf8_string();
            if (entryName == "comment") {
                continue;
            }
            if (entryName == "menu-separator") {
                // A null entry stands for a separator; hostPosition tells the groups apart by it.
                menu->items.push_back(nullptr);
                continue;
            }
            if (entryName != "menu-item") {
                fail(entry, "Illegal <" + entryName + "> tag within <" + name + ">");
            }
            auto [itemName, itemLabel] = nameAndLabel(entry, "menu-item");
            // Taken from the count before the item is added, so its index in byCommand is (id −
            // 6000) / 10: the first item gets 6000, the fourth 6030. onMenuCommand relies on this.
            int commandId = kFirstCommandId + kIdsPerItem * static_cast<int>(menus.byCommand.size());
            auto item = std::make_shared<MenuItem>(
                *menu, itemName,
                menuLabelText(itemLabel, optionalAttribute(entry, "key"), optionalAttribute(entry, "shortcut")),
                commandId);
            // When a name occurs twice, find returns the later item; the earlier one keeps its
            // place and its id.
            menus.byName[itemName] = item;
            menus.byCommand.push_back(item);
            menu->items.push_back(item);
            for (wxXmlNode* value = entry->GetChildren(); value != nullptr; value = value->GetNext()) {
                auto [valueName, valueLabel] = nameAndLabel(value, "menu-value");
                item->addValue(valueName, valueLabel);
            }
        }
    }
    // Made only after the whole file has been read, so bad data throws before the frame's menu bar
    // is replaced. The new bar is empty until items are shown.
    menus.menuBar = new wxMenuBar;
    menus.frame = &frame;
    frame.SetMenuBar(menus.menuBar);
    frame.Bind(wxEVT_MENU, &onMenuCommand, kFirstCommandId, kLastCommandId);
}

} // namespace tarnel
