// MainWindowSettings: the main window's title and remembered position.
//
// A global module with four options: `title` (the frame's caption),
// `x` and `y` (the frame's top-left corner in screen pixels, applied only
// when both have a value) and `start-hidden` (the start-up leaves the frame
// hidden). Constructing it sets the caption and the position; when the
// session ends (ShuttingDownEvent, while the frame still exists) it stores
// the frame's position into `x` and `y` again, whose definitions decide
// whether the settings files keep them. Without a main window it only
// keeps its options.
#pragma once

#include "module/Module.h"

#include <boost/signals2/connection.hpp>

namespace tarnel {

class MainWindowSettings : public GlobalModule<MainWindowSettings> {
public:
    // OptionNotSetException when `title` has no value; BadOptionCastException
    // for an option of the wrong type.
    explicit MainWindowSettings(OptionSet& options);

    // The value of `start-hidden`; OptionNotSetException when it has none.
    bool isStartHidden() const;

private:
    void savePosition();

    OptionSet& options_;
    boost::signals2::scoped_connection positionSaver_;
};

} // namespace tarnel
