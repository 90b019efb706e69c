#!/usr/bin/python3
"""Every JSON document the registerle program prints, checked against its schema in docs/schemas.

Usage: json_schema_test.py REGISTERLE SCHEMA_FOLDER
"""
import copy
import json
import os
import subprocess
import sys
import tempfile
import unittest

try:
    import jsonschema
except ImportError:
    sys.exit("json_schema_test: python3-jsonschema is missing (scripts/setup-deps installs it)")

PROGRAM = ""
SCHEMA_FOLDER = ""
# Every command with JSON output and the schema of its document.
SCHEMAS = {"drives": "drives.schema.json", "status": "status.schema.json", "keys": "keys.schema.json",
           "diagnose": "diagnose.schema.json", "log show": "log.schema.json"}
EXIT_REFUSED = 4
EXIT_DRIVE_FAILURE = 5
EXIT_TABLE_UNREAD = 8
EXIT_OUTCOME_UNKNOWN = 9

# Key flags of the drive's records: registered, auto reset, effective days, level (bits 2-4), read-only.
REGISTERED, AUTO_RESET, AUTO_ERASE, ADMIN_LEVEL, READ_ONLY = 0x80, 0x40, 0x20, 7 << 2, 0x02


def validator(command):
    with open(os.path.join(SCHEMA_FOLDER, SCHEMAS[command]), encoding="utf-8") as file:
        schema = json.load(file)
    return jsonschema.Draft202012Validator(schema)


class JsonOutput(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="rle-json-")
        self.drive = os.path.join(self.folder.name, "demo.json")

    def tearDown(self):
        self.folder.cleanup()

    def run_program(self, args, stdin=""):
        return subprocess.run([PROGRAM, "--lang", "EN", "--virtual-drive", self.drive, *args], input=stdin,
                              capture_output=True, text=True, timeout=60, check=False)

    def change(self, args, stdin="", code=0):
        done = self.run_program(["--yes", *args], stdin)
        self.assertEqual(done.returncode, code, done.stderr)

    def document(self, command, *options, code=0):
        """registerle --json COMMAND OPTIONS: one document, valid against the command's schema."""
        done = self.run_program(["--json", *command.split(), *options])
        self.assertEqual(done.returncode, code, done.stderr)
        self.assertTrue(done.stdout.endswith("}\n"), f"one line break ends the document: {done.stdout[-20:]!r}")
        document = json.loads(done.stdout)
        self.assertEqual(document.get("schemaVersion"), 1)
        errors = [f"{'/'.join(map(str, error.absolute_path))}: {error.message}"
                  for error in validator(command).iter_errors(document)]
        self.assertEqual(errors, [], f"{command} {options}:\n{done.stdout}")
        return document

    def edit_state(self, edit):
        """Changes the virtual drive's state file as a drive would have it."""
        with open(self.drive, encoding="utf-8") as file:
            state = json.load(file)
        edit(state)
        with open(self.drive, "w", encoding="utf-8") as file:
            json.dump(state, file)

    def test_the_schemas_are_draft_2020_12_and_strict(self):
        self.assertEqual(sorted(os.listdir(SCHEMA_FOLDER)), sorted(SCHEMAS.values()))
        for command, name in SCHEMAS.items():
            with self.subTest(command=command):
                with open(os.path.join(SCHEMA_FOLDER, name), encoding="utf-8") as file:
                    schema = json.load(file)
                self.assertEqual(schema["$schema"], "https://json-schema.org/draft/2020-12/schema")
                jsonschema.Draft202012Validator.check_schema(schema)
                document = self.document(command)
                document["undocumented"] = 1
                self.assertFalse(validator(command).is_valid(document), "a member the schema does not name")
                del document["schemaVersion"]
                del document["undocumented"]
                self.assertFalse(validator(command).is_valid(document), "no schemaVersion")

    def test_keys_of_every_kind(self):
        self.change(["add", "password", "--comment", "alice", "--days", "30", "--auto-reset", "--password-stdin"],
                    "correct horse\n")
        self.change(["add", "password", "--slot", "20", "--password-stdin"], "battery staple\n")
        self.change(["add", "ap", "--ssid", "office-5g", "--comment", "office", "--password-stdin"],
                    "demo-office-pass\n")
        self.change(["add", "ap", "--ssid", "lab-guest"])
        self.change(["comment", "set", "first line\nsecond line"])

        def add_cards(state):
            registered = state["userPasswords"][0]["registeredTime"]
            state["cards"] = [
                {"slot": 0, "type": 1, "id": "0102030405060708", "comment": "badge", "registeredTime": registered,
                 "effectiveSeconds": 30 * 86400, "flags": REGISTERED | AUTO_RESET | AUTO_ERASE | ADMIN_LEVEL},
                {"slot": 4, "type": 200, "id": "1112131415161718", "comment": "", "registeredTime": registered,
                 "effectiveSeconds": 0, "flags": REGISTERED | READ_ONLY},
            ]
        self.edit_state(add_cards)

        keys = self.document("keys")
        self.assertEqual([len(keys[kind]) for kind in ("cards", "userPasswords", "accessPoints")], [2, 2, 2])
        # The strict shapes catch a member of one kind on a key of another, or one of the three expiry
        # members without the others.
        for kind, member, value in (("userPasswords", "ssid", "office-5g"), ("cards", "hasPassword", True),
                                    ("accessPoints", "type", 1)):
            wrong = copy.deepcopy(keys)
            wrong[kind][0][member] = value
            self.assertFalse(validator("keys").is_valid(wrong), f"{member} on {kind}")
        wrong = copy.deepcopy(keys)
        del wrong["cards"][0]["expiresLocal"]
        self.assertFalse(validator("keys").is_valid(wrong), "expires without expiresLocal")

        status = self.document("status")
        self.assertEqual(status["keys"], {"cards": 2, "userPasswords": 2, "accessPoints": 2})
        self.assertEqual(status["comment"], "first line\r\nsecond line")
        self.document("drives")
        self.document("drives", "--all")

    def test_what_setting_ini_hides_is_left_out(self):
        self.change(["add", "password", "--days", "30", "--password-stdin"], "correct horse\n")
        hiding = os.path.join(self.folder.name, "hiding.ini")
        with open(hiding, "w", encoding="utf-8") as file:
            file.write("[Setting]\nICCard=0\nAccessPoint=0\nAutoErase=0\nReadOnly=0\nSSDComment=0\n")
        keys = self.document("keys", "--settings", hiding)
        self.assertEqual(list(keys), ["schemaVersion", "userPasswords"])
        self.assertEqual(sorted(keys["userPasswords"][0]), ["admin", "comment", "level", "slot"])
        status = self.document("status", "--settings", hiding)
        self.assertEqual(status["keys"], {"userPasswords": 1})
        self.assertNotIn("comment", status)

    def test_the_lock_states(self):
        self.change(["add", "password", "--password-stdin"], "correct horse\n")

        def locked(state):
            state["security"]["locked"] = True

        def other_tools_lock(state):
            state["security"].update(locked=False, leMode=False, masterSetByOtherTool=True, masterPassword="another tool")

        for name, edit, state_word in (("locked", locked, "locked"),
                                       ("other tool", other_tools_lock, "master-password-by-other-tool")):
            with self.subTest(name):
                self.edit_state(edit)
                status = self.document("status")
                self.assertEqual(status["state"], state_word)
                self.assertIsNone(status["comment"])
                # A refusal prints no document at all.
                refused = self.run_program(["--json", "keys"])
                self.assertEqual((refused.returncode, refused.stdout), (EXIT_REFUSED, ""))

    def test_a_half_done_lock_and_an_unread_table(self):
        # The drive is pulled after it took the key and before the lock began.
        self.change(["--virtual-faults", "remove,after=1", "add", "password", "--password-stdin"], "correct horse\n",
                    code=EXIT_OUTCOME_UNKNOWN)
        self.assertEqual(self.document("status")["halfDone"], "keys-without-lock")
        # One garbled chunk of the card table's read.
        status = self.document("status", "--virtual-faults", "invalid-chunk,command=0x42,at-selection",
                               code=EXIT_TABLE_UNREAD)
        self.assertIsNone(status["keys"]["cards"])
        self.assertFalse(status["tablesRead"]["cards"])

    def test_the_security_log(self):
        self.change(["add", "password", "--password-stdin"], "correct horse\n")
        day = 86400
        start = 1772323200  # 2026-03-01 00:00 UTC

        def seeded_log(state):
            # Every code, two the tool has no name for, and records without a time.
            state["log"] = [[code, start + code * day] for code in range(19)] + [[40, start + 19 * day],
                                                                                  [127, start + 20 * day],
                                                                                  [5, 0]]
        self.edit_state(seeded_log)
        # Each run powers the virtual drive on, which it logs.
        log = self.document("log show")
        self.assertEqual(log["total"], sum(log["counts"].values()))
        self.assertEqual((log["unlocks"], log["counts"]["nfc"], log["counts"]["unknown"]), (4, 4, 2))
        self.assertEqual(log["first"], "2026-03-01T00:00:00Z")
        unknown = [(e["event"], e["description"]) for e in log["events"] if e["kind"] == "unknown"]
        self.assertEqual(unknown, [("LOG_EVENT_UNKNOWN(40)", "Unknown event 40"),
                                   ("LOG_EVENT_UNKNOWN(127)", "Unknown event 127")])
        nfc = self.document("log show", "--kind", "nfc,ap", "--since", "2026-03-05")
        # The bounds are inclusive: the card deleted at 00:00 of March 5th is in.
        self.assertEqual([e["code"] for e in nfc["events"]], [4, 5, 14, 15, 16, 17])
        wrong = copy.deepcopy(log)
        wrong["events"][0]["kind"] = "unknown"
        self.assertFalse(validator("log show").is_valid(wrong), "a known code of kind unknown")

        # log save --format json writes the same document.
        saved = os.path.join(self.folder.name, "log.json")
        self.change(["log", "save", saved, "--format", "json"])
        with open(saved, encoding="utf-8") as file:
            document = json.load(file)
        self.assertEqual(list(validator("log show").iter_errors(document)), [])
        self.assertEqual(document["counts"]["unknown"], 2)

    def test_disks_that_are_not_served(self):
        self.document("status")  # makes the drive
        self.edit_state(lambda state: state["presentation"].update(removable=False))
        self.assertEqual(self.document("drives")["drives"], [])
        listed = self.document("drives", "--all")["drives"]
        self.assertEqual([(disk["served"], disk["reason"]) for disk in listed], [(False, "not-removable")])

    def test_the_diagnosis_of_each_drive_state(self):
        self.document("diagnose")  # makes the drive

        def locked(state):
            state["security"].update(enabled=True, locked=True, masterSet=True, leMode=True)

        def clock_invalid(state):
            state["clockOffsetSeconds"] = -400000000

        for name, edit, check, outcome in (("locked", locked, "lock-state", "locked"),
                                           ("clock", clock_invalid, "clock", "invalid")):
            with self.subTest(name):
                self.edit_state(edit)
                findings = self.document("diagnose")["findings"]
                self.assertIn((check, outcome, "warning"), [(f["check"], f["outcome"], f["severity"]) for f in findings])
        failed = self.document("diagnose", "--virtual-faults", "no-reply", code=EXIT_DRIVE_FAILURE)
        self.assertEqual(failed["verdict"], "drive-failure")
        # An outcome that is not one of its check's is refused.
        wrong = copy.deepcopy(failed)
        wrong["findings"][0]["outcome"] = "bridge-refuses-vendor-commands"
        self.assertFalse(validator("diagnose").is_valid(wrong))


if __name__ == "__main__":
    PROGRAM, SCHEMA_FOLDER = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main()
