// ClassTable: stable class ids for persistable classes, and the maps from
// class id to the defining module and class.
//
// The persistent class table in "VMClassTable" is two records: the class
// entries (tag 0xFFFFC1A1, then 6-byte entries {id, name offset, package
// offset} up to an id of 0xFFFF) and the name pool (tag 0xFFFFC1A2, then the
// packed class and package names, each ended by a zero). A persistable class
// (class flag bit 7) keeps the id its (name, package) has in the table, so a
// replaced module's persistent objects keep resolving; every other class gets
// the next id no map knows. The maps are two unfiled records: the class
// index per id (tag 0xFFFF1115) and the module number per id (0xFFFF1116),
// each with the count at offset 4 and its entries from offset 6; ids of the
// class table that no loaded class claims read module 0, class 0.
#pragma once

#include "jvm/core/VmInstance.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnel::jvm {

inline constexpr std::uint32_t kClassIndexMapTag = 0xFFFF1115, kModuleMapTag = 0xFFFF1116;
inline constexpr std::uint16_t kUnknownModule = 0xFFFF;
inline constexpr std::uint8_t kUnknownClassIndex = 0xFF;

struct ClassTableEntry {
    std::uint16_t id, nameOffset, packageOffset;
};
// The entries of a class-entry record, up to the first id 0xFFFF or its end.
std::vector<ClassTableEntry> vmClassTableEntries(const std::uint8_t* record, std::uint32_t size);

struct ClassMaps {
    std::vector<std::uint8_t> indexes;   // by class id
    std::vector<std::uint16_t> modules;  // by class id
    std::uint32_t count() const { return static_cast<std::uint32_t>(modules.size()); }
    // Grows to `count` ids; new ids are unknown, those of the class table read 0, 0.
    void grow(std::uint32_t count, const std::vector<ClassTableEntry>& table);
};

// The two class-table records as bytes.
struct ClassTableImage {
    std::vector<std::uint8_t> entries, pool;
};
ClassTableImage vmNewClassTableImage();

// What assigning class ids to one module's classes comes to.
struct ClassIdPlan {
    bool ok = false;
    std::string error;                // the text for the VM's text buffer when not ok
    std::vector<std::uint16_t> ids;   // by class index
    bool tableChanged = false;        // new persistable classes: `table` holds the new records
    ClassTableImage table;
    std::uint32_t idCounter = 0;      // the last id handed out
    std::uint32_t mapCount = 0;       // the count the maps must have
};
// Plans the ids of the classes of a data section (`size` bytes) for module
// `moduleNumber` against the class table and the maps. A data section whose
// class list or names do not lie inside it is refused.
ClassIdPlan vmPlanClassIds(const std::uint8_t* dataSection, std::uint32_t size, std::uint32_t moduleNumber,
                           const ClassTableImage& table, const ClassMaps& maps, std::uint32_t idCounter);

// --- type helpers over the maps ------------------------------------------------------------
// The class of a class id; 0xFFFF00FF when the maps do not know it.
ClassRef vmClassById(const VmInstance* vm, std::uint32_t classId);
// The class id its descriptor holds; 0 for no class.
std::uint32_t vmClassIdOf(const VmInstance* vm, ClassRef c);
// The code record handle of the module that defines the object's class; 0
// for null or a class no loaded module defines.
std::uint32_t vmObjectClassModuleHandle(const VmInstance* vm, ObjectRef object);

// --- over the open store -------------------------------------------------------------------
// The maps the VM uses now (empty before the first rebuild).
ClassMaps vmStoreCurrentMaps(const VmInstance* vm);
// Writes the maps into two new unfiled records and makes them current (the
// old ones are freed); 52 when flash is short, the old maps then stay.
VmStatus vmStoreInstallMaps(VmInstance* vm, const ClassMaps& maps);
// Rebuilds both maps from the loaded code modules and the class table; 43
// for a module numbered 0 or above 512.
VmStatus vmStoreRebuildMaps(VmInstance* vm);
// Assigns the ids of the module's classes (written to `ids` by class
// index) and files new persistable classes into the class table; false
// with the VM's text buffer set when a class is defined twice.
bool vmStoreAssignClassIds(VmInstance* vm, const VmModule* module, std::vector<std::uint16_t>* ids);

} // namespace tarnel::jvm
