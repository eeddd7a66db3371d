// The front end's platform types (handles.h) and the run-time error that its file and
// process operations raise.
#pragma once

#include <stdexcept>

#include <QString>

#include "platform/win/codes.h"
#include "platform/win/handles.h"

namespace win {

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
