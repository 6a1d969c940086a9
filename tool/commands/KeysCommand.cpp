// qxctl keys [--owner <name>] [--dest <dir>]
//
// Which owners' keys this Mac holds and whether each recovery key has been
// confirmed saved. Keys are only tested for presence: nothing derived from
// one is ever printed.

#include <string.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "platform/SecretStoreLibsecret.h"
#include "backup/OwnerKeyStore.h"
#include "backup/VorpKeychain.h"
#include "platform/FileSystem.h"
#include "common/PlatformWords.h"
#include "crypto/SymmetricKey.h"
#include "settings/ArchiveLayout.h"
#include "tool/commands/KeyCommands.h"

namespace tessaly::qxctl {
namespace {

class KeysCommand final : public Command {
 public:
  KeysCommand(SecretStoreOpener open, std::function<std::string()> keepFolder)
      : open_(std::move(open)), keepFolder_(std::move(keepFolder)) {}

  std::string_view name() const override { return "keys"; }

  int execute(Invocation& run) override {
    std::vector<std::string> owners;
    if (std::optional<std::string> owner = run.optionValue("--owner")) {
      owners.push_back(*owner);
    } else if (std::optional<std::string> destination = run.optionValue("--dest")) {
      owners = ArchiveLayout(*destination).storeFolderNames();
      // A destination was named: say what is wrong with it.
      if (owners.empty()) {
        run.print((FileSystem::isFolder(*destination) ? "No archive in " + *destination
                                                      : "No folder at " + *destination) +
                  ". Pass --dest <dir> with a destination that holds archives, or --owner <name>.");
        return 2;
      }
    }
    if (owners.empty()) {
      run.print("No archive named. Pass --owner <name>, or --dest <dir> to list every archive in a destination.");
      return 2;
    }

    const VorpKeychain keychain(BuildConfig::appIdentifier, open_());
    // A kept key is one restore away from being its owner's again: it
    // counts as shared as a stored one does.
    const OwnerKeyStore keyStore(keychain, std::nullopt,
                                 keepFolder_ ? std::optional<std::string>(keepFolder_()) : std::nullopt);

    // Everything is read before anything is printed, so a keyring that
    // cannot be read leaves no half report; the owners' keys come first, so
    // such an error names the owner whose key it is.
    struct OwnerFacts {
      std::optional<SymmetricKey> key;
      // Why the stored item is no key, when it is damaged (only in a list of
      // a destination's owners: one owner asked for gets the error exit).
      std::optional<std::string> damage;
      bool confirmed;
      // Other owners here whose key is the same one.
      std::vector<std::string> sharing;
      // The key is the legacy shared key, which every owner's keyring opens.
      bool legacy = false;
    };
    std::vector<OwnerFacts> facts;
    facts.reserve(owners.size());
    const bool listing = !run.optionValue("--owner");
    for (const std::string& owner : owners) {
      OwnerFacts fact{};
      if (listing) {
        // One damaged item says nothing about the other owners: it is marked
        // in its place and the list goes on.
        std::optional<std::vector<uint8_t>> value = keychain.get(OwnerKeyStore::account(owner));
        if (value) {
          fact.key = SymmetricKey::fromBytes(*value);
          if (!fact.key) fact.damage = OwnerKeyStore::damagedKeyText(owner, value->size());
          explicit_bzero(value->data(), value->size());
        }
      } else {
        fact.key = keyStore.ownerKey(owner);
      }
      fact.confirmed = keychain.hasConfirmedRecoveryKey(owner);
      facts.push_back(std::move(fact));
    }
    // Read once: each owner's key is compared with it below.
    const std::optional<SymmetricKey> legacyKey = keychain.masterKey();
    const bool hasLegacy = legacyKey.has_value();
    // Whether each key is one owner's alone is read from the keys themselves:
    // a key restored or replaced for two owners seals both archives alike.
    bool anySharing = false;
    bool anyLegacy = false;
    for (size_t i = 0; i < owners.size(); ++i) {
      if (!facts[i].key) continue;
      facts[i].sharing = keyStore.otherOwnersWithKey(*facts[i].key, owners[i]);
      facts[i].legacy = legacyKey && *legacyKey == *facts[i].key;
      anySharing = anySharing || !facts[i].sharing.empty();
      anyLegacy = anyLegacy || facts[i].legacy;
    }
    // The closing speaks of every object this computer writes, so the owners
    // not listed count as well: those among them that share a key (with the
    // owners they share it with) and those that seal with the older shared
    // key. A damaged item seals nothing; it is weighed where a whole key is.
    std::vector<std::string> listedItems;
    for (const std::string& owner : owners) listedItems.push_back(OwnerKeyStore::account(owner));
    std::vector<std::string> unlistedSharing;
    std::vector<std::string> unlistedLegacy;
    const std::string prefix = OwnerKeyStore::account("");
    for (const std::string& item : keychain.accounts(prefix)) {
      if (std::find(listedItems.begin(), listedItems.end(), item) != listedItems.end()) continue;
      std::optional<std::vector<uint8_t>> value = keychain.get(item);
      if (!value) continue;
      const std::optional<SymmetricKey> key = SymmetricKey::fromBytes(*value);
      explicit_bzero(value->data(), value->size());
      if (!key) continue;
      const std::string other = item.substr(prefix.size());
      if (legacyKey && *legacyKey == *key) unlistedLegacy.push_back(other);
      std::vector<std::string> holders = keyStore.otherOwnersWithKey(*key, other);
      if (holders.empty()) continue;
      holders.push_back(other);
      for (const std::string& holder : holders)
        if (std::find(unlistedSharing.begin(), unlistedSharing.end(), holder) == unlistedSharing.end())
          unlistedSharing.push_back(holder);
    }
    std::sort(unlistedSharing.begin(), unlistedSharing.end());
    // Owners listed above are named there.
    std::erase_if(unlistedSharing, [&](const std::string& holder) {
      return std::find(listedItems.begin(), listedItems.end(), OwnerKeyStore::account(holder)) != listedItems.end();
    });

    run.print(PlatformWords::text("ENCRYPTION KEYS on this Mac\n"));
    for (size_t i = 0; i < owners.size(); ++i) {
      const std::string& owner = owners[i];
      const auto& [key, damage, confirmed, sharing, legacy] = facts[i];
      const bool hasKey = key.has_value();
      std::string block = "  " + owner + "\n";
      block += PlatformWords::text("    key on this Mac:      ") + (hasKey ? "yes" : damage ? "damaged" : "no") + "\n";
      block += std::string("    recovery key saved:   ") + (confirmed ? "confirmed" : "NOT confirmed");
      if (damage) {
        block += "\n    ^ " + *damage;
      } else if (!hasKey) {
        block += PlatformWords::text("\n    ^ this Mac cannot read or write ") + owner + "'s archive. That is correct if " +
                 owner + PlatformWords::text(" is someone else: their key belongs on their Mac.");
      } else if (!confirmed) {
        block += "\n    ^ backups are blocked until the recovery key is confirmed saved.";
      }
      if (!sharing.empty()) {
        block += "\n    ^ " + owner + " shares this key with " + OwnerKeyStore::ownersInWords(sharing) +
                 " on this computer: each can read the others' backups.";
      }
      if (legacy) block += "\n    ^ this is the older shared key, so every owner on this computer can read what it seals.";
      run.print(block);
    }
    std::string closing = "\n";
    if (anyLegacy) {
      closing +=
          "An older shared key from before keys were split per person is still here.\n"
          "The owners marked above seal new backups with it, so every owner on this\n"
          "computer can read those. Removing it would orphan older objects, so it stays.\n";
    } else if (!unlistedLegacy.empty()) {
      closing += "An older shared key from before keys were split per person is still here.\n" +
                 OwnerKeyStore::ownersInWords(unlistedLegacy) + ", not listed above, " +
                 (unlistedLegacy.size() == 1 ? "seals" : "seal") +
                 " new backups with it, so every owner on this\n"
                 "computer can read those. Removing it would orphan older objects, so it stays.\n";
    } else if (hasLegacy) {
      closing +=
          "An older shared key from before keys were split per person is still here.\n"
          "It is used ONLY to read backups made before that change, never to encrypt\n"
          "anything new. Removing it would orphan those older objects, so it stays.\n";
    } else if (anySharing && !unlistedSharing.empty()) {
      closing +=
          "No pre-split shared key on this computer, but the owners marked above\n"
          "share one key, so each of them can read the others' backups, and so do\n" +
          OwnerKeyStore::ownersInWords(unlistedSharing) + ", not listed above.\n";
    } else if (anySharing) {
      closing +=
          "No pre-split shared key on this computer, but the owners marked above\n"
          "share one key, so each of them can read the others' backups. Every other\n"
          "object this computer writes is sealed with one owner's key and readable\n"
          "by that owner alone.\n";
    } else if (!unlistedSharing.empty()) {
      closing += "No pre-split shared key on this computer, but " + OwnerKeyStore::ownersInWords(unlistedSharing) +
                 ", not listed\nabove, share one key, so each of them can read the others' backups.\n";
    } else {
      closing += PlatformWords::text(
          "No pre-split shared key on this Mac. Every object this Mac writes is\n"
          "sealed with one owner's key and readable by that owner alone.\n");
    }
    closing +=
        "\nA host administering a shared destination sees run times, object counts,\n"
        "bytes and failures for every archive, and can decrypt none of them.";
    run.print(closing);
    return 0;
  }

 private:
  SecretStoreOpener open_;
  std::function<std::string()> keepFolder_;
};

}  // namespace

std::unique_ptr<Command> makeKeysCommand(SecretStoreOpener open, std::function<std::string()> keepFolder) {
  return std::make_unique<KeysCommand>(std::move(open), std::move(keepFolder));
}

}  // namespace tessaly::qxctl
