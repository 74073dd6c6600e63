/* gumbo.h of the Windows program when gumbo comes from the maintained fork (see
   CMakeLists.txt beside this file): the fork's API with the original two-argument
   gumbo_destroy_output, whose options argument was only ever used for the allocator. */
#pragma once

#define gumbo_destroy_output gumbo_fork_destroy_output
#include "gumbo_fork.h"
#undef gumbo_destroy_output

static inline void gumbo_destroy_output(const GumboOptions* options, GumboOutput* output) {
  (void)options;
  gumbo_fork_destroy_output(output);
}
