// Menus: the main window's menu bar, described by "etc/menu.conf".
//
// The layout file lists every menu (<menu label key>) and menu item
// (<menu-item name label key shortcut>, with <menu-value name label>
// choices and <menu-separator/> group boundaries) the system knows. All
// items start hidden; the part of the system that owns an item finds it by
// name, gives it a type and value, shows it and connects a handler. A menu
// is in the menu bar only while one of its items is shown, always in file
// order; separators stand only between groups that both show items.
//
// Items are SIMPLE (a command), BOOLEAN (a check entry, "true"/"false") or
// ENUMERATION (a submenu of radio entries, one per value). Command ids are
// 6000 + 10 per item over the whole file, the choices base+1..base+9; the
// ids 6000 to 7000 are routed. Choosing an item, or changing its value,
// fires a MenuItemSelectedEvent whose source id is the item's id, so its
// handlers run on the event thread.
#pragma once

#include "kernel/Event.h"
#include "module/EventGenerator.h"
#include "util/Exception.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class wxFrame;
class wxMenu;
class wxMenuBar;
class wxMenuItem;
class wxCommandEvent;

namespace tarnel {

class Menu;

// "Could not find menu option \"" + name + "\"".
class MenuItemNotFoundException : public Exception {
public:
    explicit MenuItemNotFoundException(const std::string& name);
    const std::string& getName() const { return name_; }

private:
    std::string name_;
};

class MenuItem : public EventGenerator {
public:
    enum Type { SIMPLE = 0, BOOLEAN = 1, ENUMERATION = 2 };

    MenuItem(Menu& menu, const std::string& name, const std::string& text, int commandId);

    // The item registered under `name` (the later of two of one name).
    static MenuItem& find(const std::string& name);

    void setType(Type type);
    Type getType() const { return type_; }
    void setValue(const std::string& value);
    std::string getValue() const;
    // An ENUMERATION whose value is one the item does not list: the value
    // becomes empty and no choice is checked. Fires nothing.
    void clearChoice();
    bool isListed(const std::string& value) const;
    void setShown(bool shown);
    bool isShown() const { return hostItem_ != nullptr; }
    // The entry in the host menu while shown, else null.
    wxMenuItem* hostEntry() const { return hostItem_; }
    void enable(bool enabled);
    bool isEnabled() const { return enabled_; }
    void addValue(const std::string& name, const std::string& label);

    const std::string& getName() const { return name_; }
    const std::string& getText() const { return text_; }
    int getCommandId() const { return commandId_; }
    const std::vector<std::pair<std::string, std::string>>& getValues() const { return values_; }

    // The window system's command for one of this item's ids.
    void onCommand(int id, bool checked);

private:
    void refresh();
    std::size_t hostPosition(bool& before, bool& after) const;

    Menu& menu_;
    std::string name_;
    std::string text_;
    std::string value_ = "false";
    wxMenuItem* hostItem_ = nullptr;
    Type type_ = SIMPLE;
    bool enabled_ = true;
    int commandId_;
    std::vector<std::pair<std::string, std::string>> values_;

    friend class Menu;
};

class Menu {
public:
    explicit Menu(const std::string& label);
    virtual ~Menu();

    const std::string& getLabel() const { return label_; }
    bool isAttached() const { return attached_; }
    wxMenu* getHostMenu() const { return menu_; }
    // Items in file order; null entries stand for separators.
    std::vector<std::shared_ptr<MenuItem>> items;

    void attach();
    void detach();

private:
    std::string label_;
    bool attached_ = false;
    wxMenu* menu_;
};

class MenuItemSelectedEvent : public EventTemplate<MenuItemSelectedEvent, Event> {
public:
    explicit MenuItemSelectedEvent(MenuItem* item = nullptr) : item_(item) {
        sourceId = item != nullptr ? item->getId() : 0;
    }
    MenuItem* getItem() const { return item_; }

private:
    MenuItem* item_;
};

// The text of a menu or item: '&' before the first character of `label`
// that equals the first of `key` (ignoring case), then a tab and the
// shortcut; without a key the label as it stands.
std::string menuLabelText(const std::string& label, const std::string& key, const std::string& shortcut);

// Reads "etc/menu.conf" of the data archive, builds every menu and item,
// and gives `frame` a new, empty menu bar whose commands 6000-7000 reach
// the items. Throws BadXmlDataException on a bad file.
void loadMenuLayout(wxFrame& frame);
// The same from a given layout file (tests).
void loadMenuLayoutFrom(wxFrame& frame, const std::string& path);

// The loaded menus, in file order.
const std::vector<std::shared_ptr<Menu>>& menus();
// Forgets every menu and item (tests); the frame keeps its menu bar.
void resetMenus();

} // namespace tarnel
