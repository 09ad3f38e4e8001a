/*
 * Builds small package trees in memory, with no descriptor read, and checks how selection,
 * dependency resolution, display order and actions spread between packages, sub-packages and
 * module entries. Most tests go through Tree, which links a package under its parent, registers it
 * with the database and then hangs entries on it. The tests keep plain pointers into that
 * structure, change one thing and read the state of its neighbours. Entries belong to the database
 * and modules to the fixture, so a package can go away while its entries remain.
 */
#include "modcatalog/Libraries/LoaderLib/PackageNode.h"

#include "modcatalog/Libraries/LoaderLib/PackageDB.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace modcatalog {
namespace {

using test::FakeModule;

// A database with packages built by hand; entries are handed to the
// database, which deletes them.
struct Tree {
    PackageDB db{0};
    // Entries get a raw pointer to their module, so something must keep the modules alive. Growing
    // the vector moves the unique_ptrs but not the modules, and earlier pointers stay valid.
    std::vector<std::unique_ptr<FakeModule>> modules;

    // Takes the raw pointer before ownership moves to the parent, since the unique_ptr is empty
    // afterwards. A null parent puts the package directly below the database's root.
    Package* package(const std::string& id, Package* parent = nullptr) {
        auto owned = std::make_unique<Package>(&db, nullptr);
        Package* p = owned.get();
        p->setText(kTextId, id);
        p->setText(kTextName, id);
        (parent ? parent : &db.rootPackage())->addSubPackage(std::move(owned), nullptr);
        db.registerPackage(p);
        return p;
    }
    ModuleEntry* entry(Package* p, const std::string& name, const char* version = "1.0") {
        modules.push_back(std::make_unique<FakeModule>(name, version));
        ModuleEntry* e = db.addModuleEntry(std::make_unique<ModuleEntry>(&db, modules.back().get(), nullptr));
        p->addModuleEntry(e, false);
        return e;
    }
};

TEST(PackageNode, LocalizedTextsAndFallback) {
    PackageDB db(0x0409);
    Package p(&db, nullptr);
    p.setText(kTextDescription, "neutral");
    // Asking for a language by number has no fallback to the neutral text; getText does fall back.
    EXPECT_EQ(p.getLocalizedText(kTextDescription, 7), "");
    EXPECT_EQ(p.getText(kTextDescription), "neutral");
    p.setLocalizedText(kTextName, "english", 0x0009);
    p.setLocalizedText(kTextVendor, "us only", 0x0409);
    // The database language 0x0409 has the primary language 0x09 in its low ten bits, and getText
    // finds the text stored there. The vendor text, stored under the full 0x0409, is reached by
    // the exact request alone.
    EXPECT_EQ(p.getText(kTextName), "english");
    EXPECT_EQ(p.getText(kTextVendor), "");
    EXPECT_EQ(p.getLocalizedText(kTextVendor, 0x0409), "us only");
    EXPECT_EQ(p.getLocalizedText(kTextId, 0), "");
}

TEST(PackageNode, UpdateSelectionStates) {
    Tree t;
    Package* empty = t.package("empty");
    Package* none = t.package("none");
    t.entry(none, "n1");
    Package* partly = t.package("partly");
    ModuleEntry* a = t.entry(partly, "p1");
    ModuleEntry* b = t.entry(partly, "p2");
    a->select(true);
    // A package without entries counts as selected, while one whose only entry is unselected does
    // not. The call also writes: one selected entry out of two pulls the other one in.
    EXPECT_EQ(empty->updateSelection(t.db), 1);
    EXPECT_EQ(none->updateSelection(t.db), 0);
    EXPECT_EQ(partly->updateSelection(t.db), 1);
    EXPECT_EQ(a->selectionState(), 1);
    EXPECT_EQ(b->selectionState(), 1) << "partly selected entries end all selected";
}

TEST(PackageNode, LanguageEntriesFollowTheDeviceLanguages) {
    // The German entry is never selected directly. With a 0x0407 device it joins the selected main
    // entry; with 0x0409 it must stay out, although a partly selected package is otherwise
    // completed.
    for (bool deviceHasGerman : {false, true}) {
        Tree t;
        Package* sys = t.package("sys");
        sys->setValue(kValueSystemLanguageId, deviceHasGerman ? 0x0407 : 0x0409);
        sys->setFlag(kFlagRequired, true);
        // Must run after the system language is set and before updateSelection, which compares
        // entries with the collected languages.
        t.db.collectLanguageIds();
        Package* app = t.package("app");
        ModuleEntry* main = t.entry(app, "main");
        ModuleEntry* german = t.entry(app, "main_de");
        german->setValue(kValueLanguageId, 0x0407);
        main->select(true);
        app->updateSelection(t.db);
        EXPECT_EQ(german->selectionState(), deviceHasGerman ? 1 : 0);
    }
}

TEST(PackageNode, DependencyCycleResolves) {
    Tree t;
    Package* a = t.package("a");
    Package* b = t.package("b");
    t.entry(a, "ma");
    t.entry(b, "mb");
    // Each package requires the other, so the walk comes back to a while a is still being
    // resolved. It must end there and count as success, not recurse or fail.
    a->dependencies().push_back({"b", "", false});
    b->dependencies().push_back({"a", "", false});
    EXPECT_TRUE(a->resolve(t.db));
    EXPECT_TRUE(a->needed());
    EXPECT_TRUE(b->needed());
    EXPECT_TRUE(a->dependencies()[0].resolved);
    // Clears both the needed mark and the resolved mark on each dependency, so a later resolve
    // starts afresh.
    a->resetResolution();
    EXPECT_FALSE(a->needed());
    EXPECT_FALSE(a->dependencies()[0].resolved);
}

TEST(PackageNode, MissingDependencyIsUnresolved) {
    Tree t;
    Package* a = t.package("a");
    a->dependencies().push_back({"ghost", "", false});
    EXPECT_FALSE(a->resolve(t.db));
    EXPECT_TRUE(a->hasMissingDependency(t.db));
}

TEST(PackageNode, ResolveDoesNotReachTheRoot) {
    Tree t;
    Package* top = t.package("top");
    Package* nested = t.package("nested", top);
    EXPECT_TRUE(nested->resolve(t.db));
    // Being needed passes upwards to the enclosing package but stops short of the root.
    EXPECT_TRUE(top->needed());
    EXPECT_FALSE(t.db.rootPackage().needed());
}

TEST(PackageNode, SelectingSelectsAncestorsEntriesNotSubPackages) {
    Tree t;
    Package* top = t.package("top");
    ModuleEntry* topEntry = t.entry(top, "t");
    Package* nested = t.package("nested", top);
    ModuleEntry* nestedEntry = t.entry(nested, "n");
    Package* deeper = t.package("deeper", nested);
    ModuleEntry* deeperEntry = t.entry(deeper, "d");
    nested->select(true);
    EXPECT_EQ(nestedEntry->selectionState(), 1);
    EXPECT_EQ(topEntry->selectionState(), 1);
    // A package's state is more than that of its direct entries: top still reports 0 although its
    // own entry is selected.
    EXPECT_EQ(top->selectionState(), 0);
    EXPECT_EQ(deeperEntry->selectionState(), 0);
    deeper->select(true);
    // Deselecting reaches down through every level, here two below top, whereas selecting nested
    // left deeper alone.
    top->select(false);
    EXPECT_EQ(deeperEntry->selectionState(), 0);
    EXPECT_EQ(deeper->selectionState(), 0);
}

TEST(PackageNode, DisplayOrder) {
    Tree t;
    Package* other = t.package("org.vendor.app");
    other->setText(kTextVendor, "AAA");
    Package* certs = t.package("net.kov.java.rootcertificates");
    Package* com = t.package("com.kov.tools");
    Package* zephra = t.package("net.kov.zephra");
    Package* system = t.package("z.system");
    system->setFlag(kFlagSystem, true);
    std::vector<Package*> v{other, certs, com, zephra, system};
    std::sort(v.begin(), v.end(), comparePackages);
    // The system package leads despite its id starting with z, and the foreign package comes last
    // despite its vendor AAA, so neither id nor vendor alone decides the order.
    EXPECT_EQ(v, (std::vector<Package*>{system, zephra, com, certs, other}));
    // std::sort needs a strict weak ordering, so no package may sort before itself, including
    // those with special treatment.
    EXPECT_FALSE(comparePackages(zephra, zephra));
    EXPECT_FALSE(comparePackages(certs, certs));
}

TEST(PackageNode, FlagsValuesAndActions) {
    Tree t;
    Package* p = t.package("p");
    ModuleEntry* e = t.entry(p, "m", "2.0");
    p->setFlag(kFlagRecommended, true);
    EXPECT_TRUE(p->getFlag(kFlagRecommended));
    // Flags set on a package are not passed to its entries.
    EXPECT_FALSE(e->getFlag(kFlagRecommended));
    Package* sub = t.package("sub", p);
    ModuleEntry* se = t.entry(sub, "s");
    se->setValue(kValueJavaLevel, 0x10000);
    // The Java level is found two steps down, in the sub-package's entry. Unset values differ: the
    // language id reads 0 and the RAM blocks read -1.
    EXPECT_EQ(p->getValue(kValueJavaLevel), 0x10000);
    EXPECT_EQ(p->getValue(kValueLanguageId), 0);
    EXPECT_EQ(p->getValue(kValueRamBlocks1K), -1);

    FakeModule older("m", "1.0"), newer("m", "3.0");
    EXPECT_EQ(e->getAction(t.db, false), 3) << "not on the device";
    // Slot 1 holds the module found on the device. The entry's own module is 2.0, so 1.0 there
    // still gives action 3, and 3.0 gives 4.
    e->setModule(1, &older);
    EXPECT_EQ(e->getAction(t.db, false), 3);
    e->setModule(1, &newer);
    EXPECT_EQ(e->getAction(t.db, false), 4);
    EXPECT_EQ(p->getAction(t.db, false), 1) << "on the device, nothing selected";
    e->select(true);
    // With the second argument true the selected entry gives 3 even though the device has the
    // newer 3.0.
    EXPECT_EQ(e->getAction(t.db, true), 3);
    EXPECT_EQ(p->getAction(t.db, true), 2);
}

TEST(PackageNode, RequiredJavaEntriesNeedAJavaDevice) {
    Tree t;
    Package* p = t.package("p");
    ModuleEntry* e = t.entry(p, "m");
    e->setFlag(kFlagRequired, true);
    EXPECT_TRUE(e->isRequired());
    // A Java level makes the required flag depend on the device, so the same entry stops being
    // required here.
    e->setValue(kValueJavaLevel, 0x10000);
    EXPECT_FALSE(e->isRequired()) << "device kind 0 is not a Java device";
    e->setFlag(kFlagHidden, true);
    EXPECT_EQ(e->isSelected(), 0);
}

TEST(PackageNode, DestroyedPackageReleasesItsEntries) {
    Tree t;
    // Kept out of the tree and the registry, so the test owns it and may delete it. The entry
    // lives on in the database and must lose its parent pointer, or it would dangle.
    auto* p = new Package(&t.db, nullptr);
    ModuleEntry* e = t.entry(p, "m");
    EXPECT_EQ(e->parent(), p);
    delete p;
    EXPECT_EQ(e->parent(), nullptr);
}

} // namespace
} // namespace modcatalog
