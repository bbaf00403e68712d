program err_semantic;
type
  TRec = record
    A: Integer;
  end;
var
  r: TRec;
  sl: TStringList;
  i: Integer;

procedure P(var x: Integer);
begin
end;

function F(a, b: Integer): Integer;
begin
  Result := a + b;
end;

begin
  r.B := 1;
  sl.NoSuchMethod;
  P(5);
  i := F(1);
  i := F(1, 2, 3);
  Break;
  i := 1.5;
  if i then
    WriteLn('x');
  i := Length(5);
end.
