/*
 * Reads the IPFIX options from the settings. Zero or negative time-outs fall back to their
 * defaults, and a negative observation domain reads as 0; Paced is not read and stays false.
 */
#include "export/ipfix_settings.h"

namespace {

uint32_t positive(TBaseConfig &settings, const char *key, uint32_t byDefault) {
  const int32_t value = settings.ReadInteger(key, int32_t(byDefault));
  return value > 0 ? uint32_t(value) : byDefault;
}

} // namespace

TIpfixOptions ReadIpfixSettings(TBaseConfig &settings) {
  TIpfixOptions options;
  options.Collector = settings.ReadString("IpfixCollector", "");
  const int32_t domain = settings.ReadInteger("IpfixObservationDomain", 0);
  options.ObservationDomain = domain >= 0 ? uint32_t(domain) : 0;
  options.ActiveTimeoutSeconds = positive(settings, "IpfixActiveTimeout", 60);
  options.IdleTimeoutSeconds = positive(settings, "IpfixIdleTimeout", 15);
  options.TemplateRefreshSeconds = positive(settings, "IpfixTemplateRefresh", 60);
  return options;
}
