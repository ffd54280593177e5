#!/usr/bin/env python3
"""Closing summary of `make test`: one line per runner, read from the reports
the runners wrote (JUnit XML of ctest and pytest, the fuzzer's JSON), and a
total line last.

Counting from the reports rather than from the runners' own closing lines
keeps every runner's figures in one form: tests run, passed, failed, skipped.
A runner that left no report did not finish, and that is a failure.
Exits 1 when anything failed or a report is missing.

    python3 tools/test_summary.py build/dev/test-reports
"""
import json
import pathlib
import sys
import xml.etree.ElementTree as ET


def junit_counts(path: pathlib.Path):
    """(run, passed, failed, skipped, expected failures) of a JUnit XML file."""
    root = ET.parse(path).getroot()
    run = passed = failed = skipped = xfailed = 0
    for case in root.iter("testcase"):
        run += 1
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
            continue
        skip = case.find("skipped")
        if skip is None:
            # ctest marks a test that did not run by its status attribute.
            if case.get("status") in ("notrun", "disabled"):
                skipped += 1
            else:
                passed += 1
        elif skip.get("type") == "pytest.xfail":
            xfailed += 1
        else:
            skipped += 1
    # pytest reports a module that failed to import as an error of the suite.
    for suite in root.iter("testsuite"):
        counted = sum(1 for _ in suite.iter("testcase"))
        errors = int(suite.get("errors", "0") or 0)
        failures = int(suite.get("failures", "0") or 0)
        if errors + failures > failed and counted == run:
            failed = errors + failures
    return run, passed, failed, skipped, xfailed


def main(report_dir: str) -> int:
    reports = pathlib.Path(report_dir)
    ok = True
    total = [0, 0, 0]  # passed, failed, skipped
    lines = []
    for name, file in (("ctest", "ctest.xml"), ("pytest", "pytest.xml")):
        path = reports / file
        try:
            run, passed, failed, skipped, xfailed = junit_counts(path)
        except (OSError, ET.ParseError) as e:
            lines.append(f"{name}: no report ({e.__class__.__name__}): the runner did not finish")
            ok = False
            continue
        extra = f", {xfailed} expected failures" if xfailed else ""
        lines.append(f"{name}: {run} run, {passed} passed, {failed} failed, {skipped} skipped{extra}")
        ok = ok and failed == 0 and run > 0
        total[0] += passed + xfailed
        total[1] += failed
        total[2] += skipped
    fuzz = reports / "fuzz.json"
    try:
        f = json.loads(fuzz.read_text())
        lines.append(f"fuzz: {f['inputs']} inputs over {len(f['formats'])} formats in {f['seconds']:.0f} s, "
                     f"{len(f['findings'])} findings")
        ok = ok and not f["findings"]
    except (OSError, ValueError, KeyError) as e:
        lines.append(f"fuzz: no report ({e.__class__.__name__}): the fuzzer did not finish")
        ok = False
    print("\n".join(["", "== make test =="] + lines))
    print(f"total: {total[0]} passed, {total[1]} failed, {total[2]} skipped")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "build/dev/test-reports"))
