// PackageNode: the tree of what can be loaded onto a device.
//
// Packages (one per application, library or system element of a descriptor)
// hold module entries (one per module file) and may hold nested packages;
// top-level packages hang under the package database's root package. Every
// node has a selection state (0 not selected, 1 selected, 2 partly), flags
// (0 system, 1 required, 2 hidden, 3 recommended), texts (0 name,
// 1 description, 2 version, 3 vendor, 4 copyright, 5 id; per language for
// packages) and numeric values (0-3 module figures, 4 Java level, 5 JVM
// level, 6 language id, 7 system language id, 8/9 RAM blocks of 1K/4K,
// 10 minimum file-system sectors). Selection is recomputed bottom-up by
// `updateSelection`; `resolve` marks what selected packages need.
//
// A package owns its sub-packages and dependency records, never its module
// entries (the database owns those), its source or any module.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace modcatalog {

class PackageDB;
class PackageSource;
class LoaderModule;
class ModuleEntry;

enum NodeFlag : int { kFlagSystem = 0, kFlagRequired = 1, kFlagHidden = 2, kFlagRecommended = 3 };
enum TextKind : int { kTextName = 0, kTextDescription, kTextVersion, kTextVendor, kTextCopyright, kTextId };
enum ValueKind : int {
    kValueJavaLevel = 4,
    kValueJvmLevel = 5,
    kValueLanguageId = 6,
    kValueSystemLanguageId = 7,
    kValueRamBlocks1K = 8,
    kValueRamBlocks4K = 9,
    kValueMinFileSysSectors = 10,
};

struct PackageDependency {
    std::string id;
    std::string version;
    bool resolved = false;
};

class PackageNode {
public:
    explicit PackageNode(PackageDB* db) : db_(db) {}
    virtual ~PackageNode() = default;
    PackageNode(const PackageNode&) = delete;
    PackageNode& operator=(const PackageNode&) = delete;

    virtual void select(bool on) = 0;
    virtual bool getFlag(int flag) const = 0;
    virtual std::string getText(int kind) const = 0;
    virtual int getValue(int kind) const = 0;
    virtual void setValue(int kind, int value) = 0;
    virtual void setFlag(int flag, bool value) = 0;
    virtual void setText(int kind, const std::string& text) = 0;
    virtual int updateSelection(PackageDB& db) = 0;
    virtual int getAction(PackageDB& db, bool forSelection) = 0;
    virtual void resetResolution() = 0;
    virtual bool resolve(PackageDB& db) = 0;

    bool isRequired() const;
    int isSelected() const;

    PackageNode* parent() const noexcept { return parent_; }
    void setParent(PackageNode* p) noexcept { parent_ = p; }
    int selectionState() const noexcept { return state_; }
    bool needed() const noexcept { return needed_; }
    PackageDB* database() const noexcept { return db_; }

protected:
    int state_ = 0;
    PackageNode* parent_ = nullptr;
    bool needed_ = false;
    bool hidden_ = false;
    PackageDB* db_;
};

class Package : public PackageNode {
public:
    Package(PackageDB* db, PackageSource* source) : PackageNode(db), source_(source) {}
    ~Package() override;

    void select(bool on) override;
    bool getFlag(int flag) const override;
    std::string getText(int kind) const override;
    int getValue(int kind) const override;
    void setValue(int kind, int value) override;
    void setFlag(int flag, bool value) override;
    void setText(int kind, const std::string& text) override;
    int updateSelection(PackageDB& db) override;
    int getAction(PackageDB& db, bool forSelection) override;
    void resetResolution() override;
    bool resolve(PackageDB& db) override;
    virtual std::string getLocalizedText(int kind, int languageId) const;
    virtual void setLocalizedText(int kind, const std::string& text, int languageId);

    // Takes the child; it lives as long as this package.
    void addSubPackage(std::unique_ptr<Package> child, const char* defaultName);
    void addModuleEntry(ModuleEntry* entry, bool atFront);
    int getSubPackageCount() const { return int(subPackages_.size()); }
    Package* getSubPackage(int i) const { return subPackages_[std::size_t(i)].get(); }
    int getModuleEntryCount() const { return int(entries_.size()); }
    ModuleEntry* getModuleEntry(int i) const { return entries_[std::size_t(i)]; }
    bool hasInstalledModule() const;
    bool hasMissingDependency(PackageDB& db) const;
    void expandTexts(PackageDB& db, const std::string& autoVersion);
    void sortSubPackages();

    std::vector<PackageDependency>& dependencies() noexcept { return dependencies_; }
    const std::vector<PackageDependency>& dependencies() const noexcept { return dependencies_; }
    const std::map<std::uint32_t, std::string>& texts(int kind) const { return texts_[kind]; }
    PackageSource* source() const noexcept { return source_; }
    void clearSource() noexcept { source_ = nullptr; }
    // Deletes the sub-packages and forgets the entries (the database's reset).
    void clearChildren();

private:
    std::string id_;
    std::map<std::uint32_t, std::string> texts_[5];
    bool system_ = false;
    bool required_ = false;
    bool recommended_ = false;
    std::vector<ModuleEntry*> entries_;
    std::vector<std::unique_ptr<Package>> subPackages_;
    PackageSource* source_;
    std::vector<PackageDependency> dependencies_;
    int systemLanguageId_ = 0;
    int ramBlocks1K_ = -1;
    int ramBlocks4K_ = -1;
    int minFileSysSectors_ = -1;
};

class ModuleEntry : public PackageNode {
public:
    ModuleEntry(PackageDB* db, LoaderModule* module, LoaderModule* installed)
        : PackageNode(db), module_(module), installed_(installed) {}

    void select(bool on) override { state_ = on ? 1 : 0; }
    bool getFlag(int flag) const override;
    std::string getText(int kind) const override;
    int getValue(int kind) const override;
    void setValue(int kind, int value) override;
    void setFlag(int flag, bool value) override;
    void setText(int, const std::string&) override {}
    int updateSelection(PackageDB&) override { return isSelected(); }
    int getAction(PackageDB& db, bool forSelection) override;
    void resetResolution() override { needed_ = false; }
    bool resolve(PackageDB&) override {
        needed_ = true;
        return true;
    }

    LoaderModule* getModule(int which) const;
    void setModule(int which, LoaderModule* module);

private:
    LoaderModule* module_;
    LoaderModule* installed_;
    bool system_ = false;
    bool required_ = false;
    int jvmLevel_ = 0;
    int javaLevel_ = 0;
    int languageId_ = 0;
};

// True when a sorts before b in the catalogue's display order.
bool comparePackages(const Package* a, const Package* b);

} // namespace modcatalog
