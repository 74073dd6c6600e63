// The model installer: downloads a catalogue model's GGUF file and its image projector from
// the model hub into the data folder, verified against their pinned digests, and checks the
// GGUF magic of every model file it hands out, imported ones included.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "internal/domain/model.h"
#include "internal/download/downloader.h"

namespace murlo::models {

class Installer {
 public:
  // The data folder.
  std::string Dir;
  download::Downloader Downloader;
  // The model hub's base address; tests point it at a host of their own.
  std::string Hub{domain::kModelHubURL};

  // The path of the model's GGUF file, downloading a catalogue model first when needed; an
  // imported model (LocalPath set) is only checked.
  base::Result<std::string> EnsureModel(const base::Context& ctx, const domain::Model& model,
                                        const download::ProgressFunc& progress) const;
  // The path of the model's projector file, downloading it first when needed; empty when the
  // model has none.
  base::Result<std::string> EnsureProjector(const base::Context& ctx, const domain::Model& model,
                                            const download::ProgressFunc& progress) const;
};

// An installer for the data folder `data_dir`, downloading with NewDownloader().
Installer NewInstaller(std::string_view data_dir);

}  // namespace murlo::models
