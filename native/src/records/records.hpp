// Every shared record and enumeration with its JSON forms, in one include.
#pragma once

#include "records/app_config.hpp"   // AppConfig, default_app_config
#include "records/enums.hpp"        // TrackName, TrackOutputTarget, SongSource, RingKind, TrackMap
#include "records/json.hpp"         // Json, parser, writers, value readers, RecordReader
#include "records/replies.hpp"      // PlayerStatus, TrackState, AudioDeviceInfo, LyricLine, ...
#include "records/requests.hpp"     // command argument records
#include "records/rvc.hpp"          // RvcJobStatus and the conversion records
#include "records/song.hpp"         // Song, QueueItem
#include "records/text.hpp"         // trim_unicode_whitespace
