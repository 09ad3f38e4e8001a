// Option values: the readers that turn XML into option values, and the
// settings and profile documents of one configuration load.
//
// A value element holds the value as text (with `use` elements), as text
// of another option type (attribute `type`), or as a `link` to an option of
// a parent set, which the option then follows for the rest of the session.
// In a definition file the value element is the last `default` child of the
// definition. While a value is read, the folder of its file is the current
// path, so a relative path value names a file beside the settings file.
// A value the option rejects is shown as a warning unless the document is
// quiet, and reading goes on.
//
// A values container (a module's settings element, a `profile` group, a
// `default` section, an element of a template group) names an option or a
// child set by each child element; template options and template groups
// gain one instance per element. With keepExisting the first value given
// wins: options that already hold a value are passed over.
//
// settingsDocuments lists the roots of the loaded settings and profile
// documents in precedence order. Settings documents may include others by
// `include` elements, relative to their own folder; a document that
// includes itself, directly or through others, is refused.
#pragma once

#include "NodeInfo.h"

#include <list>
#include <string>
#include <vector>

namespace tarnel {

class Option;
class OptionSet;

using SettingsDocumentList = std::list<NodeInfoPtr>;

// The settings documents of the configuration load under way.
SettingsDocumentList& settingsDocuments();

// Sets one option from one element (see above).
void setOptionFromElement(Option& option, const NodeInfo& node);

// Reads a values container (or, in definitions mode, the defaults of a
// definition container) into the set.
void readOptionValues(OptionSet& set, const NodeInfo& container, bool keepExisting);

// Loads a settings or profile file and, after it, the files it includes.
// The file's root goes into settingsDocuments before `position`, those of
// the included files at the end. Returns the roots loaded, the file's
// first, then its includes depth first.
std::vector<NodeInfoPtr> loadSettingsFile(const std::string& pathText, bool quiet,
                                          SettingsDocumentList::iterator position);

// The profile pass over one settings or profile document.
void applyProfileSettings(const NodeInfo& root);

// Reads the defaults of the profile options that have no value yet, and
// loads and applies the profile files that the profile options select.
void loadProfiles();

} // namespace tarnel
