#pragma once

// The binding to libpcap, loaded at run time with dlopen: the program runs
// (with the raw engine) where libpcap is not installed. pcap.h gives the
// types only; every call goes through the table of resolved entry points.
#include "savefile/pcap_file_reader.h"

#include <pcap/pcap.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One open adapter or capture file.
struct TPcapHandle {
  pcap_t *Pcap = nullptr;
  // A file our own reader reads instead of libpcap (Pcap is then null).
  std::unique_ptr<TPcapFileReader> FileReader;
  std::string AdapterName; // empty for a file
  int32_t SnapLen = 0;
  int LinkType = 0;      // DLT_* of the open handle
  std::string ErrorText; // message of the last failed read
  ~TPcapHandle();        // closes Pcap if still open
};

// Called once per record of a read, in buffer order, on the reading thread.
using TPcapCallback = void (*)(void *user, const pcap_pkthdr *header, const uint8_t *frame);

// Loads "libpcap.so.1", then "libpcap.so.0.8" (or the library named by the
// environment variable VANTOR_LIBPCAP) and resolves the entry points. True
// when loaded; a failed load is tried again on the next call.
bool LoadPacketDll();

// Adapter names and descriptions (pcap_findalldevs). Either list may be null:
// then the error is "String List not intialised". Returns the number of names.
int PcapGetAdapterNames(std::vector<std::string> *names, std::vector<std::string> *descriptions,
                        std::string &error);
void PcapGetDriverVersion(std::string &version); // kernel name and release
void PcapGetPacketVersion(std::string &version); // pcap_lib_version
// The adapter's IPv4 addresses, masks and broadcast addresses, network byte order.
int PcapGetIPAddresses(const std::string &adapter, std::vector<uint32_t> &addresses,
                       std::vector<uint32_t> &masks, std::vector<uint32_t> &broadcasts,
                       std::string &error);
// pcap_create + snap length + promiscuous + 100 ms time-out + 1,000,000-byte
// kernel buffer + pcap_activate. Null with `error` set on failure; `error` is
// left alone on success.
std::unique_ptr<TPcapHandle> PcapOpenAdapter(const std::string &adapter, int32_t snapLen,
                                             bool promiscuous, std::string &error);
// The same handle over a pcap or pcapng file; the files TPcapFileReader
// takes are read by it unless `libpcapOnly`.
std::unique_ptr<TPcapHandle> PcapOpenFile(const std::string &path, std::string &error,
                                          bool libpcapOnly = false);
// The same handle over a stream of pcap records another process writes into
// `fd` (the capture helper's pipe), for `adapter`. Takes `fd` in every case.
std::unique_ptr<TPcapHandle> PcapOpenStream(int fd, const std::string &adapter, std::string &error);
// One pcap_dispatch: records processed, 0 when none came within the time-out
// (or at the end of a file), -1 on failure with handle.ErrorText set.
// `mostRecords` 0 or less means all records of the read.
int PcapReadPackets(TPcapHandle &handle, int32_t mostRecords, TPcapCallback callback, void *user);
// How far a capture file has been read, in bytes; -1 for an adapter or
// when libpcap cannot tell. Call it on the thread that reads the handle.
int64_t PcapFileOffset(TPcapHandle &handle);
// Packets the kernel dropped on an open adapter so far (pcap_stats); false
// for a file or when libpcap cannot tell. On the thread that reads it.
bool PcapKernelDrops(TPcapHandle &handle, uint64_t &drops);
// Hardware address of the handle's adapter (SIOCGIFHWADDR); all zero and
// "Failed to get adaptor MAC" on failure.
void PcapGetMacAddress(TPcapHandle &handle, std::string &error, std::array<uint8_t, 6> &mac);
// Wakes a read blocked in another thread so it returns at once.
void PcapBreakLoop(TPcapHandle &handle);
// Closes and empties the variable; nothing happens when it is empty.
void PcapCloseAdapter(std::unique_ptr<TPcapHandle> &handle);
// Minutes with UTC = local time + bias.
int32_t GetTimeZoneBias();
// libpcap's short name of a DLT_* link type ("EN10MB"); empty when unknown.
std::string PcapLinkTypeName(int linkType);
// Compiles a filter expression (pcap-filter(7)) for the records of
// `records` into `program`, to be released with PcapFreeFilter: on libpcap's
// own handle of a file or stream when there is one, which knows the file's
// byte order (a loopback file's address family is written in it), else for
// its LinkType. False with libpcap's own error text.
bool PcapCompileFilter(const TPcapHandle &records, int32_t snapLen, const std::string &expression,
                       bpf_program &program, std::string &error);
void PcapFreeFilter(bpf_program &program);
// Has the kernel keep only what `expression` keeps on an open adapter
// (pcap_setfilter). False with libpcap's error text.
bool PcapSetKernelFilter(TPcapHandle &handle, const std::string &expression, std::string &error);
// Whether a compiled program keeps the record.
bool PcapFilterMatches(const bpf_program &program, const pcap_pkthdr &header, const uint8_t *frame);
// Releases the library (the binding's shutdown); the next operation loads it
// again. No handle may be open and no read running.
void UnloadPacketDll();
