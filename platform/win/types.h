// The front end's platform types (handles.h) and the run-time error that its file and
// process operations raise.
#pragma once

#include <stdexcept>

#include <QString>

#include "platform/win/handles.h"

namespace win {

// Error numbers of the form run time (the numbers its error traps see).
namespace rt_error {
inline constexpr int InvalidProcedureCall = 5;
inline constexpr int BadFileName = 52;
inline constexpr int FileNotFound = 53;
inline constexpr int FileAlreadyExists = 58;
inline constexpr int InputPastEndOfFile = 62;
inline constexpr int DeviceUnavailable = 68;
inline constexpr int PermissionDenied = 70;
inline constexpr int PathFileAccessError = 75;
inline constexpr int PathNotFound = 76;
}  // namespace rt_error

// Raised by the run-time and file-system operations of this layer instead of a return code; an
// error trap of the front end catches it and reads Number and Description.
class RuntimeError : public std::runtime_error {
 public:
  RuntimeError(int number, const QString& description);
  int Number() const { return number_; }
  QString Description() const { return description_; }

 private:
  int number_;
  QString description_;
};

}  // namespace win
