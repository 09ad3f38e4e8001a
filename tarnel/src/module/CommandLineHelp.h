// CommandLineHelp: the HTML pages that explain the command line.
//
// The pages are built on demand from "/etc/command-line.conf" and the live
// options, so every page shows the values in force: an index of the
// categories, one table per category (syntax, current value, description)
// and the fixed topics "int" and "current-command-line". They are reached
// through "help:" links. The program's arguments and the topic are escaped
// where they are put into a page; the definitions' own descriptions are
// HTML and go in as they stand.
#pragma once

#include <string>
#include <vector>

namespace tarnel {

// The index of the categories.
std::string buildCommandLineHelpIndex();

// The page of a topic: "" (the index), "int", "current-command-line", or a
// category's name (compared ignoring case).
std::string buildCommandLineHelpPage(const std::string& topic);

// The program's full command line, its name first, as the shell received
// it; the pages show it and base their defaults on it.
void setProgramArguments(const std::vector<std::string>& arguments);
const std::vector<std::string>& programArguments();

// The text with '&', '<', '>' and '"' written as HTML entities.
std::string escapeHtml(const std::string& text);

} // namespace tarnel
