// Conversion results into my playlist: a finished local job (rvc_commit_job, after the cloud has
// charged for it) or a result the cloud service produced (rvc_import_remote_result). Both copy
// the result into a new song folder of the library folder through the playlist writer lock
// (change_my_playlist), so writers that overlap never lose each other's song, schedule the new
// song's vocal waveform and answer an RvcJobStatus whose `song` is the new song.
#pragma once

#include <expected>
#include <string>

#include "core/app_state.hpp"
#include "records/records.hpp"

namespace moravel {

// Writes a succeeded local job once: a second commit of the same job answers the same song and
// writes nothing; a commit while another runs for it is refused. Makes no cloud request.
std::expected<RvcJobStatus, std::string> rvc_commit_job(AppState& app, const RvcCommitJobRequest& request);

// Reads the generation from the cloud API (its `data`, else the whole body), downloads its
// result into the cache folder remote-rvc and writes it into my playlist. Keeps no state.
std::expected<RvcJobStatus, std::string> rvc_import_remote_result(AppState& app, const RemoteRvcImportRequest& request);

}  // namespace moravel
