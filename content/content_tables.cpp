#include "content_tables.h"

#include "embedded_shaders.h"

namespace content {

// Interim: the tables are not filled in yet.
const char* const kSourceTable[kSourceCount] = {};
const int32_t kProgramSourceList[kProgramSourceListSize] = {};
const ProgramDesc kProgramTable[kProgramCount] = {};
const TargetDesc kTargetTable[kTargetCount] = {};
const PassDesc kPassTable[kPassCount] = {};
const PassInputs kPassInputTable[kPassCount] = {};
const ConstantUniformList kConstantUniformTable[kPassCount] = {};
const int32_t kPassList[kPassListWords] = {};
const ShotDesc kShotTable[kShotCount] = {};
const ChannelDesc kChannelTable[kChannelRecordCount] = {};
const float kCurvePool[kCurvePoolSize] = {};
const uint32_t kAttachmentList[kMaxAttachments] = {};

const ContentTables& shippedContent() {
  static const ContentTables tables{};
  return tables;
}

}  // namespace content
