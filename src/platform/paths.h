#pragma once
// Where the program keeps its files and where it runs from.

#include <QString>
#include <stdexcept>

// Raised when a folder the program needs cannot be formed or created.
class IoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// $XDG_DATA_HOME/TarnWatch (or ~/.local/share/TarnWatch), without a trailing
// separator. Resolved anew on every call and created when missing; throws
// IoError when that fails.
QString get_data_folder();

// The folder of the running executable, without a trailing separator.
// adb, the download engine and ui/ sit there.
QString program_folder();

// Lets tests lay out a program folder of their own (fake adb and the like);
// an empty text goes back to the executable's folder.
void set_program_folder(const QString &folder);
