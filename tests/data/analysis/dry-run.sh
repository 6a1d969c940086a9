#!/bin/bash
# TESSALY — DRY RUN DELETION SCRIPT
# generated: 2025-03-01T08:33:20Z
#
# NOTHING IN THIS FILE RUNS AS WRITTEN. Every destructive command is
# commented out. To act on one, a human must read it, verify the counts
# above it, and uncomment that single line deliberately.
#
# WARNING: This report never deletes anything. `qxctl deletion-report --emit-script` writes a fully commented-out script for a human to review, edit, and run deliberately.

set -euo pipefail

# ==========================================================================
# CANDIDATES — every message and attachment verified present elsewhere
# ==========================================================================

# --- mac-old (owner: alice) ---
#     1200 messages, all corroborated elsewhere
#     40/40 attachments hash-verified
#     reclaims ~2.5 MB
# rm -rf -- '/Users/alice/Old Messages'

# ==========================================================================
# BLOCKED — do NOT delete these; listed so nothing is silently omitted
# ==========================================================================

# --- bob-mac [UNKNOWN] ---
#     path: /Users/bob/Library/Messages
#     - this source was not part of the last run, so its contents are unknown

# --- phone [NOT_SAFE] ---
#     path: /backups/ABC
#     - 20 messages exist ONLY in this source — deleting it destroys them

