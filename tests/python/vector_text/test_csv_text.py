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


# Columns the reader types as numbers or dates, each checked against GDAL's
# reading with its type detection on: the declared type and every value.
TYPED = {
    "non-finite words": "v\ninf\n-inf\nnan\n1.5\n",
    "non-finite words in capitals": "v\nINF\n-INF\nNAN\n1\n",
    "nan among integers": "v\n1\n2\nnan\n",
    "infinities only": "v\ninf\n-inf\n\n",
    "words that stay text": "v\nInfinity\n1\n",
    "signed nan stays text": "v\n-NaN\n1\n",
    "days": "d\n2024-02-29\n1969-12-31\n\n",
    "days with slashes": "d\n2024/02/29\n1900/03/01\n",
    "days the calendar lacks": "d\n2024-02-30\n2024-13-01\n",
    "days with mixed separators": "d\n2024/02-29\n2024-01/05\n",
    "days without leading zeros": "d\n2024-2-9\n2024-02-29\n",
    "midnight as hour 24": "t\n2024-02-29 24:00:00\n",
    "date-times with T and blank": "t\n2024-02-29T12:00:00\n1900-01-01 00:00:00.123\n\n",
    "date-times with slashes": "t\n2024/02/29 12:00:00\n1900/01/01 00:00:00.123\n",
    "minutes without seconds": "t\n2024-02-29T12:00\n2024-02-29 13:05\n",
    "days among date-times": "t\n2024-02-29\n2024-02-29T12:00:00\n",
    "zones of every form": "t\n2024-02-29T12:00:00Z\n2024/02/29 12:00:00+02\n2024-02-29 12:00:00-0530\n"
                          "2024-02-29T12:00:00.5+05:45\n",
    "hours past the clock": "t\n2024-02-29 25:00:00\n2024-02-29 12:00:00\n",
}
OGR_TYPES = {"OFTString": "Text", "OFTInteger": "Integer", "OFTInteger64": "Integer", "OFTReal": "Float",
             "OFTDate": "Date", "OFTDateTime": "DateTime"}


@pytest.mark.parametrize("case", list(TYPED))
def test_columns_are_typed_as_gdal_types_them(tmp_path, case):
    pyogrio = pytest.importorskip("pyogrio", reason="GDAL through pyogrio is the CSV oracle")
    pd = pytest.importorskip("pandas")
    path = tmp_path / "t.csv"
    path.write_text(TYPED[case])
    info = pyogrio.read_info(str(path), AUTODETECT_TYPE="YES")
    want = pyogrio.read_dataframe(str(path), AUTODETECT_TYPE="YES", read_geometry=False)
    layer = _gorvex.open_vector(str(path)).layers[0]
    assert layer.fields == {n: OGR_TYPES[t] for n, t in zip(info["fields"], info["ogr_types"])}
    got = layer.to_geopandas()
    for name in info["fields"]:
        if info["ogr_types"][list(info["fields"]).index(name)] == "OFTString":
            assert got[name].tolist() == [None if v == "" else v for v in want[name].tolist()], name
        else:
            pd.testing.assert_series_equal(got[name], want[name], check_names=False)


def test_a_date_time_with_more_after_it_stays_text(tmp_path):
    # GDAL types this column DateTime and drops the words after the time
    # ("noon" is lost); here the texts are kept whole.
    path = tmp_path / "t.csv"
    path.write_text("t\n2024-02-29T12:00:00 noon\n2024-02-29T12:00:00\n")
    layer = _gorvex.open_vector(str(path)).layers[0]
    assert layer.fields == {"t": "Text"}
    assert layer.columns()["t"] == ["2024-02-29T12:00:00 noon", "2024-02-29T12:00:00"]
