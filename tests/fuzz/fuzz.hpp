// Shared by the libFuzzer targets of this directory.
//
// Each target defines LLVMFuzzerTestOneInput and checks, besides what the
// sanitizers catch, the properties its unit promises; check() ends the run
// with a report naming the property when one does not hold, so libFuzzer
// keeps the input.  The report goes where the sanitizers' reports go, which
// stays open when libFuzzer runs with -close_fd_mask (the test program's
// evaluator writes a diagnostic for every bad vector).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sanitizer/common_interface_defs.h>

#define check(cond)                                                                                \
  do {                                                                                             \
    if (!(cond)) {                                                                                 \
      char report_[512];                                                                           \
      snprintf(report_, sizeof report_, "%s:%d: property does not hold: %s", __FILE__, __LINE__,   \
               #cond);                                                                             \
      __sanitizer_report_error_summary(report_);                                                   \
      abort();                                                                                     \
    }                                                                                              \
  } while (0)

// The fuzz input as arguments: split at NUL bytes.
inline std::vector<std::string> split_at_nul(const uint8_t *data, size_t size) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0)
      parts.emplace_back();
    else
      parts.back() += char(data[i]);
  }
  return parts;
}
