#include <zyk_common/fingerprint.hpp>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>

#include <platform/network_info.hpp>
#include <test_support/fakes.hpp>
#include <test_support/home.hpp>
#include <test_support/log_capture.hpp>
#include <zyk_common/build_settings.hpp>
#include <zyk_common/config.hpp>

namespace {

namespace fp = zyk_common::fingerprint;
using Bytes = std::vector<uint8_t>;
using Names = std::vector<std::string>;

constexpr uint8_t kKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

const Names kVersionCheckNames = {"eol",       "endianness", "brand", "speed_max", "cores", "physical_cores",
                                  "mem_total", "platform",   "arch",  "id",        "addr"};

void use_fixture_key() {
  std::string path = test_support::test_home() + "/build-settings.json";
  std::ofstream(path) << R"({"fingerprint-key": "00112233445566778899aabbccddeeff"})";
  ASSERT_EQ(zyk_common::build_settings::load(path).state, zyk_common::build_settings::LoadState::Read);
}

Bytes sha512(std::string_view input) {
  Bytes out(crypto_hash_sha512_BYTES);
  crypto_hash_sha512(out.data(), reinterpret_cast<const uint8_t*>(input.data()), input.size());
  return out;
}

// One AES-128 block of `text` zero-padded to 16 bytes, through EVP directly.
Bytes aes_block(std::string_view text) {
  uint8_t in[16] = {};
  std::memcpy(in, text.data(), std::min<size_t>(text.size(), 16));
  Bytes out(32);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, m = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, kKey, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &n, in, 16);
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Fingerprint, BytesForTheListsOfNames) {
  test_support::install_fakes();
  use_fixture_key();
  zyk_common::config::set_id("123456789");
  fp::cache_fingerprint("early", {1});
  EXPECT_EQ(fp::cached_fingerprint("early"), std::nullopt);  // no cache before the components

  const std::string id = "123456789       ", addr = "001a2b3c4d5e0000";
  const std::string head =
      "\nLEFake CPU @ 2.40GHz"
      "2400"
      "8"
      "4"
      "0"
      "macos"
      "x86_64";
  const Bytes empty = sha512("");
  std::string brands;
  for (int i = 0; i < 40; ++i) brands += "Fake CPU @ 2.40GHz";
  struct Case {
    const char* name;
    Names names;
    Bytes expected;
  };
  const Case cases[] = {
      {"no names", {}, empty},
      {"unknown names", {"nope", "Platform", "", "id "}, empty},
      {"platform", {"platform"}, concat({empty, aes_block("macos"), aes_block("")})},
      {"the version check's list", kVersionCheckNames,
       concat({sha512(head), aes_block(id), aes_block(addr)})},
      {"repeats count again", {"arch", "arch"}, concat({empty, aes_block("x86_64x86_64"), aes_block("")})},
      {"a short tail splits before its last 16 bytes",
       {"endianness", "addr", "eol"},
       concat({empty, aes_block("LE" + addr.substr(0, 1)), aes_block(addr.substr(1) + "\n")})},
      {"exactly 32 bytes", {"id", "addr"}, concat({empty, aes_block(id), aes_block(addr)})},
      {"33 bytes", {"eol", "id", "addr"}, concat({sha512("\n"), aes_block(id), aes_block(addr)})},
      {"a long S", Names(40, "brand"),
       concat({sha512(brands.substr(0, brands.size() - 32)), aes_block(brands.substr(brands.size() - 32, 16)),
               aes_block(brands.substr(brands.size() - 16))})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fp::device_fingerprint(c.names), c.expected);
  }
  EXPECT_EQ(fp::device_fingerprint(kVersionCheckNames).size(), 96u);

  fp::cache_fingerprint("key", {1, 2});
  EXPECT_EQ(fp::cached_fingerprint("key"), (Bytes{1, 2}));
  EXPECT_EQ(fp::cached_fingerprint("other"), std::nullopt);
}

TEST(Fingerprint, WithoutAKeyOnlyTheDigestAndALongIdIsCut) {
  test_support::install_fakes();
  // 15 ASCII digits and a two-byte character: the cut keeps 15 bytes.
  zyk_common::config::set_id("123456789012345\xc3\xa9");
  EXPECT_EQ(fp::device_fingerprint({"id", "id", "id"}), sha512("123456789012345 "));
  EXPECT_EQ(fp::device_fingerprint(kVersionCheckNames).size(), 64u);
}

TEST(Fingerprint, ProcessorFallbacks) {
  auto fakes = test_support::install_fakes();
  use_fixture_key();
  fakes.cpu->set_summary({2, "b\xff", std::nullopt, std::nullopt});
  EXPECT_EQ(fp::device_fingerprint({"brand", "speed_max", "cores", "physical_cores"}),
            concat({sha512(""),
                    aes_block("b\xef\xbf\xbd"
                              "0"
                              "2"
                              "1"),
                    aes_block("")}));
}

TEST(Fingerprint, NothingListedGivesEmptyBrandAndSpeed) {
  auto fakes = test_support::install_fakes();
  use_fixture_key();
  fakes.cpu->list_nothing();
  EXPECT_EQ(fp::device_fingerprint({"brand", "speed_max", "cores", "physical_cores"}),
            concat({sha512(""), aes_block("01"), aes_block("")}));
  EXPECT_EQ(fakes.cpu->calls(), 1);
  (void)fp::device_fingerprint({"cores"});
  EXPECT_EQ(fakes.cpu->calls(), 1);  // collected once per process
}

TEST(Fingerprint, AddressFallsBackToTheInterfaceListSilently) {
  auto fakes = test_support::install_fakes();
  test_support::LogCapture capture;
  using platform::LinkLayerAddress;
  const std::vector<LinkLayerAddress> listed{{"lo", {0, 0, 0, 0, 0, 0}},
                                             {"en1", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xfe}}};
  struct Case {
    const char* name;
    std::optional<std::string> default_interface;
    std::optional<std::string> hardware_address;
    std::optional<std::vector<LinkLayerAddress>> interfaces;
    std::string address;
  };
  const std::string mac = "00:1a:2b:3c:4d:5e";
  const Case cases[] = {
      {"the default route's interface has an address", "en0", mac, listed, "00:1a:2b:3c:4d:5e"},
      {"no default route", std::nullopt, mac, listed, "00:1A:2B:3C:4D:FE"},
      {"no hardware address", "en0", std::nullopt, listed, "00:1A:2B:3C:4D:FE"},
      {"an address of another form", "en0", "(null)", listed, "00:1A:2B:3C:4D:FE"},
      {"no usable interface", std::nullopt, mac, std::vector<LinkLayerAddress>{listed[0]}, ""},
      {"interface list fails", std::nullopt, mac, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes.network->set_default_interface(c.default_interface);
    fakes.network->set_hardware_address(c.hardware_address);
    fakes.network->set_addresses(c.interfaces);
    EXPECT_EQ(fp::hardware_address_text(), c.address);
  }
  EXPECT_EQ(fakes.network->asked_interfaces(), (std::vector<std::string>{"en0", "en0", "en0"}));
  EXPECT_TRUE(capture.lines().empty());
}

TEST(Fingerprint, NoUsableAddressGivesSixteenZeros) {
  auto fakes = test_support::install_fakes();
  use_fixture_key();
  fakes.network->set_default_interface(std::nullopt);
  EXPECT_EQ(fp::device_fingerprint({"addr"}),
            concat({sha512(""), aes_block("0000000000000000"), aes_block("")}));
}

// The Linux lookup over fixture files, with a fixed interface list for the
// fall-back. The paths change between cases; the services stay installed.
class FixtureNetwork final : public platform::NetworkInfo {
 public:
  void use(const std::string& route_path, const std::string& sys_class_net_dir,
           std::optional<std::vector<platform::LinkLayerAddress>> interfaces) {
    linux_ = std::make_unique<platform::LinuxNetworkInfo>(route_path, sys_class_net_dir);
    interfaces_ = std::move(interfaces);
  }
  zyk::Result<std::string> default_interface() override { return linux_->default_interface(); }
  zyk::Result<std::string> hardware_address(std::string_view name) override {
    return linux_->hardware_address(name);
  }
  zyk::Result<std::vector<platform::LinkLayerAddress>> link_layer_addresses() override {
    if (!interfaces_) return zyk::make_error(zyk::ErrorKind::Other, "interface list unavailable");
    return *interfaces_;
  }

 private:
  std::unique_ptr<platform::LinuxNetworkInfo> linux_;
  std::optional<std::vector<platform::LinkLayerAddress>> interfaces_;
};

// Fixed values: what the lookup gave for these files when the Linux stand-in
// still forged the tools' texts. The address text that reaches the
// fingerprint must not change for the same machine.
TEST(Fingerprint, HardwareAddressFromLinuxFilesIsUnchanged) {
  using platform::LinkLayerAddress;
  auto network = std::make_shared<FixtureNetwork>();
  platform::Services services{
      std::make_shared<platform::fake::FakeMachineUidReader>(test_support::kTestMachineUid),
      std::make_shared<platform::fake::FakeUserAccounts>(), std::make_shared<platform::fake::FakeHostInfo>(),
      std::make_shared<platform::fake::ManualClock>()};
  services.network_info = network;
  platform::install_services(std::move(services));

  const std::string header =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  auto default_route = [](const std::string& iface, const char* flags = "0003", const char* metric = "100") {
    return iface + "\t00000000\t0102A8C0\t" + flags + "\t0\t0\t" + metric + "\t00000000\t0\t0\t0\n";
  };
  const std::string lan_only = "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
  const std::vector<LinkLayerAddress> listed{{"lo", {0, 0, 0, 0, 0, 0}},
                                             {"en1", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xfe}}};
  const std::string eth0_mac = "00:1a:2b:3c:4d:5e\n";
  struct Case {
    const char* name;
    std::optional<std::string> route;                        // none: no routing table
    std::vector<std::pair<std::string, std::string>> files;  // path below the net folder, content
    std::optional<std::vector<LinkLayerAddress>> interfaces;
    std::string address;
  };
  const Case cases[] = {
      {"the default route's interface",
       header + lan_only + default_route("eth0"),
       {{"eth0/address", eth0_mac}},
       listed,
       "00:1a:2b:3c:4d:5e"},
      {"case as the system prints it",
       header + default_route("eth0"),
       {{"eth0/address", "00:1A:2b:3C:4D:5E\n"}},
       listed,
       "00:1A:2b:3C:4D:5E"},
      {"the lowest metric wins",
       header + default_route("wlan0", "0003", "600") + default_route("eth1"),
       {{"wlan0/address", "aa:aa:aa:aa:aa:aa\n"}, {"eth1/address", "02:00:00:00:00:01\n"}},
       listed,
       "02:00:00:00:00:01"},
      {"equal metrics: the first listed",
       header + default_route("eth0") + default_route("eth1"),
       {{"eth0/address", eth0_mac}, {"eth1/address", "02:00:00:00:00:01\n"}},
       listed,
       "00:1a:2b:3c:4d:5e"},
      {"a zero address from the route is kept",
       header + default_route("eth0"),
       {{"eth0/address", "00:00:00:00:00:00\n"}},
       listed,
       "00:00:00:00:00:00"},
      {"a longer address gives its first six bytes",
       header + default_route("ib0"),
       {{"ib0/address", "80:00:00:48:fe:80:00:00:00:00:00:00:00:11:75:09:01:02:03:04\n"}},
       listed,
       "80:00:00:48:fe:80"},
      {"carriage return",
       header + default_route("eth0"),
       {{"eth0/address", "00:1a:2b:3c:4d:5e\r\n"}},
       listed,
       "00:1a:2b:3c:4d:5e"},
      {"text around the address",
       header + default_route("eth0"),
       {{"eth0/address", "mac 00:1a:2b:3c:4d:5e0\n"}},
       listed,
       "00:1a:2b:3c:4d:5e"},
      {"a UTF-8 interface name",
       header + default_route("\xc3\xa9th0"),
       {{"\xc3\xa9th0/address", eth0_mac}},
       listed,
       "00:1a:2b:3c:4d:5e"},
      {"no default route", header + lan_only, {{"eth0/address", eth0_mac}}, listed, "00:1A:2B:3C:4D:FE"},
      {"the default route is down",
       header + default_route("eth0", "0002"),
       {{"eth0/address", eth0_mac}},
       listed,
       "00:1A:2B:3C:4D:FE"},
      {"no routing table", std::nullopt, {{"eth0/address", eth0_mac}}, listed, "00:1A:2B:3C:4D:FE"},
      {"an empty routing table", "", {{"eth0/address", eth0_mac}}, listed, "00:1A:2B:3C:4D:FE"},
      {"no address file", header + default_route("eth0"), {}, listed, "00:1A:2B:3C:4D:FE"},
      {"no hardware address",
       header + default_route("wg0"),
       {{"wg0/address", "\n"}},
       listed,
       "00:1A:2B:3C:4D:FE"},
      {"five bytes",
       header + default_route("eth0"),
       {{"eth0/address", "00:1a:2b:3c:4d\n"}},
       listed,
       "00:1A:2B:3C:4D:FE"},
      {"dashes",
       header + default_route("eth0"),
       {{"eth0/address", "00-1a-2b-3c-4d-5e\n"}},
       listed,
       "00:1A:2B:3C:4D:FE"},
      {"address file not UTF-8",
       header + default_route("eth0"),
       {{"eth0/address", "00:1a:2b:3c:4d:5e\xff\n"}},
       listed,
       "00:1A:2B:3C:4D:FE"},
      {"interface name not UTF-8",
       header + default_route("e\xfft0"),
       {{"e\xfft0/address", eth0_mac}},
       listed,
       "00:1A:2B:3C:4D:FE"},
      {"interface name with a colon",
       header + default_route("eth0:1"),
       {{"eth0:1/address", eth0_mac}},
       listed,
       "00:1A:2B:3C:4D:FE"},
      {"interface name too long",
       header + default_route("sixteen-bytes-xx"),
       {{"sixteen-bytes-xx/address", eth0_mac}},
       listed,
       "00:1A:2B:3C:4D:FE"},
      {"interface name leaving the folder",
       header + default_route(".."),
       {{"../address", eth0_mac}},
       listed,
       "00:1A:2B:3C:4D:FE"},
      {"nothing usable", header + lan_only, {}, std::vector<LinkLayerAddress>{listed[0]}, ""},
      {"interface list fails", std::nullopt, {}, std::nullopt, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = test_support::test_home() + "/fixture" + std::to_string(n++);
    std::filesystem::create_directories(dir + "/net");
    for (const auto& [path, content] : c.files) {
      std::filesystem::create_directories(std::filesystem::path(dir + "/net/" + path).parent_path());
      std::ofstream(dir + "/net/" + path, std::ios::binary) << content;
    }
    if (c.route) std::ofstream(dir + "/route", std::ios::binary) << *c.route;
    network->use(dir + "/route", dir + "/net", c.interfaces);
    EXPECT_EQ(fp::hardware_address_text(), c.address);
  }
}

}  // namespace
