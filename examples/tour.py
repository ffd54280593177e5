"""A short tour of gorvex on data it makes itself."""
import gorvex

print("gorvex", gorvex.__version__)
print()
print(f"{'driver':<16} {'kind':<11} {'r':<2}{'w':<3} extensions")
for d in gorvex.drivers():
    print(f"{d['name']:<16} {d['kind']:<11} {'r' if d['read'] else '-':<2}"
          f"{'w' if d['write'] else '-':<3} {', '.join(d['extensions'])}")
