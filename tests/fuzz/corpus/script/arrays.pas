program arrays;
{ Static and dynamic arrays, multi-dimensional arrays, Length, High, Low, SetLength. }
type
  TGrid = array[1..3, 1..4] of Integer;
  TNames = array of string;
  TPoint = record
    X, Y: Integer;
  end;
var
  a: array[0..4] of Integer;
  b: array[-2..2] of Char;
  grid: TGrid;
  names: TNames;
  copyOf: TNames;
  pts: array of TPoint;
  i, j, sum: Integer;
  m: array of array of Integer;
begin
  for i := Low(a) to High(a) do
    a[i] := i * i;
  sum := 0;
  for i := 0 to 4 do
    sum := sum + a[i];
  WriteLn(sum, ' ', Length(a), ' ', Low(b), ' ', High(b));
  for i := -2 to 2 do
    b[i] := Chr(Ord('m') + i);
  for i := -2 to 2 do
    Write(b[i]);
  WriteLn;
  for i := 1 to 3 do
    for j := 1 to 4 do
      grid[i, j] := i * 10 + j;
  WriteLn(grid[2, 3], ' ', grid[3][4]);
  SetLength(names, 3);
  names[0] := 'alpha';
  names[1] := 'beta';
  names[2] := 'gamma';
  WriteLn(Length(names), ' ', High(names), ' ', names[High(names)]);
  SetLength(names, 5);
  WriteLn(Length(names), ' [', names[4], ']');
  SetLength(names, 2);
  WriteLn(Length(names), ' ', names[1]);
  copyOf := names;
  copyOf[0] := 'shared';
  WriteLn(names[0]);
  SetLength(pts, 2);
  pts[1].X := 7;
  pts[1].Y := 8;
  WriteLn(pts[1].X + pts[1].Y, ' ', pts[0].X);
  SetLength(m, 3, 2);
  m[2][1] := 42;
  WriteLn(Length(m), ' ', Length(m[0]), ' ', m[2][1]);
  names := nil;
  WriteLn(Length(names));
end.
