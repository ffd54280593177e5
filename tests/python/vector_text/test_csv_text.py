"""CSV text as GDAL (through pyogrio, with type detection on) reads it:
zero-padded codes stay text, text keeps its white space, and blank lines
before the header are skipped."""
import pytest

import _gorvex

GDAL_TYPES = {"object": "Text", "int32": "Integer", "int64": "Integer", "float64": "Float"}

# Each case: the file text. The oracle reads the same table (without the
# blank lines, which GDAL itself takes as an empty header).
CASES = {
    "zero-padded codes": "code,n,x\n001,1,1.5\n010,2,2\n-007,3,0.5\n",
    "zero-padded among plain numbers": "code,n\n12,1\n0042,2\n",
    "a lone zero is a number": "code,n\n0,1\n10,2\n",
    "zero-padded reals": "v,n\n00.5,1\n1.5,2\n",
    "quoted text with white space": 'name,n\n" a b ",1\n"  c",2\n"d  ",3\n',
    "unquoted text with white space": "name,n\n a b ,1\nc,2\n",
    "leading blank lines": "\n\n\ncode,name\n001,x\n002,y\n",
    "leading blank lines with spaces": "  \n\t\ncode,name\n001,x\n",
    "leading blank lines, semicolons": "\n\ncode;name;n\n001;x;1\n",
}


@pytest.mark.parametrize("case", list(CASES))
def test_table_reads_as_gdal_reads_it(tmp_path, case):
    pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio is the CSV oracle")
    text = CASES[case]
    path = tmp_path / "t.csv"
    path.write_text(text)
    reference = tmp_path / "reference.csv"
    reference.write_text(text.lstrip(" \t\n"))
    info = pyogrio.read_info(str(reference), AUTODETECT_TYPE="YES")
    frame = pyogrio.read_dataframe(str(reference), AUTODETECT_TYPE="YES", read_geometry=False)
    layer = _gorvex.open_vector(str(path)).layers[0]
    assert layer.fields == {name: GDAL_TYPES[dtype] for name, dtype in zip(info["fields"], info["dtypes"])}
    columns = layer.columns()
    for name in info["fields"]:
        assert columns[name] == frame[name].tolist(), name


def test_blank_lines_only_is_an_empty_file(tmp_path):
    from gorvex.errors import InvalidDataError
    path = tmp_path / "blank.csv"
    path.write_text("\n \n\n")
    with pytest.raises(InvalidDataError, match="CSV: empty file"):
        _gorvex.open_vector(str(path))
