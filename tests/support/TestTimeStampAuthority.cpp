/*
 * Acts as a time-stamp authority by running the openssl command line in a temporary folder. The
 * constructor writes the settings, then makes a root certificate and a signer certificate issued
 * by it. Each request turns a digest into a query file, then a reply file, then base64 text.
 */
#include "support/TestTimeStampAuthority.h"

#include <mutex>
#include <stdexcept>

namespace tessaly::test {
namespace {

// The paths are relative, so openssl has to run inside the folder; hence the cd in each command.
const char* kConfig = R"([ tsa ]
default_tsa = test_tsa
[ test_tsa ]
serial = ./serial
crypto_device = builtin
signer_cert = ./tsa.pem
signer_key = ./tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
)";

// The serial file is shared by every answer.
std::mutex& answerMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

TestTimeStampAuthority::TestTimeStampAuthority() {
  writeFile(dir_.file("ts.cnf"), kConfig);
  // openssl ts reads this number, raises it and writes it back for each reply.
  writeFile(dir_.file("serial"), "01\n");
  // openssl ts refuses a signer certificate without a critical time-stamping usage.
  writeFile(dir_.file("ext.cnf"), "extendedKeyUsage=critical,timeStamping\nkeyUsage=critical,digitalSignature\n");
  runCommand("cd '" + dir_.path() +
             "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout root.key "
             "-out root.pem -subj '/CN=Test TSA Root' -days 2 -addext basicConstraints=critical,CA:TRUE "
             "-addext keyUsage=critical,keyCertSign 2>/dev/null"
             " && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout tsa.key -out tsa.csr "
             "-subj '/CN=Test TSA' 2>/dev/null"
             " && openssl x509 -req -in tsa.csr -CA root.pem -CAkey root.key -set_serial 2 -out tsa.pem -days 2 "
             "-extfile ext.cnf 2>/dev/null");
}

std::string TestTimeStampAuthority::responseBase64(const std::string& sha256Hex) const {
  // The digest goes into the shell command unquoted, so other characters, upper-case hex included,
  // are refused first.
  for (const char c : sha256Hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) throw std::invalid_argument("not a hex digest");
  }
  // The lock also covers q.tsq and r.tsr, whose fixed names would collide between two calls on one
  // object.
  std::lock_guard lock(answerMutex());
  std::string out = runCommand("cd '" + dir_.path() + "' && openssl ts -query -digest " + sha256Hex +
                               " -sha256 -cert -out q.tsq 2>/dev/null && openssl ts -reply -queryfile q.tsq -config "
                               "ts.cnf -out r.tsr 2>/dev/null && base64 -w0 r.tsr");
  return out;
}

}  // namespace tessaly::test
