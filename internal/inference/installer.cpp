#include "internal/inference/installer.h"

#include "base/filepath.h"

namespace murlo::inference {

std::string engineInstallDir(std::string_view data_dir, std::string_view backend) {
  return base::filepath::Join({data_dir, "engine", kEngineRelease, backend});
}

}  // namespace murlo::inference
