#include "internal/inference/installer.h"

#include <filesystem>

namespace murlo::inference {

namespace fs = std::filesystem;

std::string engineInstallDir(std::string_view data_dir, std::string_view backend) {
  return (fs::path(std::string(data_dir)) / "engine" / std::string(kEngineRelease) /
          std::string(backend))
      .string();
}

}  // namespace murlo::inference
