/*
 * Turns a model description into a path on disk: the file is downloaded and verified where needed,
 * then checked for being GGUF, and the first failure is returned in place of the path.
 */
#include "internal/models/installer.h"

#include "internal/models/gguf.h"

namespace murlo::models {

using base::Result;

Installer NewInstaller(std::string_view data_dir) {
  Installer in;
  in.Dir = std::string(data_dir);
  in.Downloader = download::NewDownloader();
  return in;
}

Result<std::string> Installer::EnsureModel(const base::Context& ctx, const domain::Model& model,
                                           const download::ProgressFunc& progress) const {
  std::string path = model.Path(Dir);
  if (model.LocalPath.empty()) {
    BASE_TRY(Downloader.Download(ctx, model.URL(Hub), path, model.SHA256, model.Size, progress));
  }
  // Needed after a verified download too: a matching digest proves which bytes arrived, not that
  // they are a GGUF model.
  BASE_TRY(ValidateGGUF(path));
  return path;
}

Result<std::string> Installer::EnsureProjector(const base::Context& ctx, const domain::Model& model,
                                               const download::ProgressFunc& progress) const {
  // Having no projector counts as success, so callers must test for an empty path before using it.
  if (!model.Projector) return std::string();
  const domain::ModelFile& projector = *model.Projector;
  // Imported models keep their projector in the data folder too, fetched from the hub.
  std::string path = model.ProjectorPath(Dir);
  BASE_TRY(Downloader.Download(ctx, model.FileURL(projector.Filename, Hub), path, projector.SHA256,
                               projector.Size, progress));
  BASE_TRY(ValidateGGUF(path));
  return path;
}

}  // namespace murlo::models
