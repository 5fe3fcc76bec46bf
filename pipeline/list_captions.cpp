/*
 * Builds every list's captions: each list starts from its fixed default captions, then chosen
 * columns are overwritten with texts from the language file. The rate words are read once into
 * Rates and copied into the traffic, programs and service lists, so each list shows the same word.
 * The reads and copies must keep their order, because later lines copy texts that earlier lines
 * filled.
 */
#include "pipeline/list_captions.h"

#include "settings/interface_texts.h"

TListCaptions ReadListCaptions(TBaseConfig &lang) {
  TListCaptions captions;
  // assign sizes each vector to its default array, so the column constants used below must index
  // inside those sizes.
  captions.Traffic.assign(kTrafficCaptions.begin(), kTrafficCaptions.end());
  captions.Service.assign(kServiceCaptions.begin(), kServiceCaptions.end());
  captions.Summary.BytesSent = ReadText(lang, kStrBySend);
  captions.Summary.Received = ReadText(lang, kStrRec);
  captions.Summary.PackageSent = ReadText(lang, kStrPackSend);
  captions.Summary.Folded = ReadText(lang, kStrFolded);
  captions.Rates.SendRate = ReadText(lang, kStrSendRate);
  captions.Rates.ReceiveRate = ReadText(lang, kStrRecvRate);
  captions.Rates.PacketsPerSecond = ReadText(lang, kStrPacketsPerSec);
  // The rate words go into Rates first, then are copied, so the traffic list and Rates cannot
  // disagree.
  captions.Traffic[kTrafficSendRateColumn] = captions.Rates.SendRate;
  captions.Traffic[kTrafficReceiveRateColumn] = captions.Rates.ReceiveRate;
  captions.Rates.Avg10 = ReadText(lang, kStrAvg10);
  captions.Rates.Avg40 = ReadText(lang, kStrAvg40);
  captions.Traffic[kTrafficAvg10Column] = captions.Rates.Avg10;
  captions.Traffic[kTrafficAvg40Column] = captions.Rates.Avg40;
  captions.Traffic[kRemoteHostColumn] = ReadText(lang, kStrRemoteHost);
  captions.Traffic[kFirstSeenColumn] = ReadText(lang, kStrFirstSeen);
  captions.Traffic[kLastSeenColumn] = ReadText(lang, kStrLastSeen);
  captions.Traffic[kProgramColumn] = ReadText(lang, kStrProgram);
  // The programs list shares the other lists' words.
  captions.Programs.assign(kProgramCaptions.begin(), kProgramCaptions.end());
  // This copies the Program caption read above, so it must stay after that read.
  captions.Programs[kProgramNameColumn] = captions.Traffic[kProgramColumn];
  captions.Programs[kProgramPidColumn] = ReadText(lang, kStrPid);
  captions.Programs[kProgramUserColumn] = ReadText(lang, kStrUser);
  captions.Programs[kProgramConversationsColumn] = ReadText(lang, kStrConversations);
  captions.Programs[kProgramSendRateColumn] = captions.Rates.SendRate;
  captions.Programs[kProgramReceiveRateColumn] = captions.Rates.ReceiveRate;
  // The service list reuses the same send and receive rate words.
  captions.Service[kServiceSendRateColumn] = captions.Rates.SendRate;
  captions.Service[kServiceReceiveRateColumn] = captions.Rates.ReceiveRate;
  captions.PacketsLost = ReadText(lang, kStrPacketsLost);
  return captions;
}
