program routines;
{ Procedures and functions: value, const and var parameters, locals,
  recursion, Result and the function name, forward, nested routines, Exit. }
var
  g: Integer;

function Fact(n: Integer): Int64;
begin
  if n <= 1 then
    Result := 1
  else
    Result := n * Fact(n - 1);
end;

function Twice(x: Integer): Integer;
begin
  Twice := x * 2;
end;

procedure Swap(var a, b: Integer);
var
  t: Integer;
begin
  t := a;
  a := b;
  b := t;
end;

procedure AddTo(var s: string; const suffix: string);
begin
  s := s + suffix;
end;

function IsEven(n: Integer): Boolean; forward;

function IsOdd(n: Integer): Boolean;
begin
  if n = 0 then
    Result := False
  else
    Result := IsEven(n - 1);
end;

function IsEven(n: Integer): Boolean;
begin
  if n = 0 then
    Result := True
  else
    Result := IsOdd(n - 1);
end;

function SumTo(n: Integer): Integer;
var
  acc: Integer;

  procedure Step(k: Integer);
  begin
    acc := acc + k;
    g := g + 1;
  end;

  function Depth2: Integer;
    function Inner: Integer;
    begin
      Inner := acc * 10;
    end;
  begin
    Result := Inner + 1;
  end;

var
  i: Integer;
begin
  acc := 0;
  for i := 1 to n do
    Step(i);
  Result := Depth2;
end;

function FirstNegative(const a: array of Integer): Integer;
var
  i: Integer;
begin
  Result := -1;
  for i := 0 to High(a) do
    if a[i] < 0 then
    begin
      Result := i;
      Exit;
    end;
end;

procedure Early(n: Integer);
begin
  if n > 2 then
    Exit;
  WriteLn('early ', n);
end;

var
  x, y: Integer;
  s: string;
  arr: array of Integer;
begin
  WriteLn(Fact(10), ' ', Fact(20));
  WriteLn(Twice(21));
  x := 1;
  y := 2;
  Swap(x, y);
  WriteLn(x, ' ', y);
  s := 'abc';
  AddTo(s, 'def');
  WriteLn(s);
  WriteLn(IsEven(10), ' ', IsOdd(7), ' ', IsEven(3));
  g := 0;
  WriteLn(SumTo(4), ' ', g);
  SetLength(arr, 4);
  arr[0] := 3; arr[1] := 5; arr[2] := -1; arr[3] := -7;
  WriteLn(FirstNegative(arr));
  Early(1);
  Early(5);
end.
