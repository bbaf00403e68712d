program typedconsts;
{ Typed constants, initialized variables, Exit with a value, typecasts,
  is/as, Assigned and FreeAndNil. }
type
  TColor = (Red, Green, Blue);
const
  Days: array[1..3] of Integer = (31, 28, 31);
  Limit: Integer = 10;
var
  Name: string = 'start';
  o: TObject;
  sl: TStringList;
  c: TColor;

function Find(const s: string; ch: Char): Integer;
var
  i: Integer;
begin
  for i := 1 to Length(s) do
    if s[i] = ch then
      Exit(i);
  Result := 0;
end;

begin
  WriteLn(Days[1] + Days[2] + Days[3], ' ', Limit, ' ', Name);
  WriteLn(Find('hello', 'l'), ' ', Find('hello', 'z'));
  WriteLn(Integer('A'), ' ', Char(66), ' ', Byte(300), ' ', Ord(TColor(2)), ' ', Boolean(1));
  c := TColor(1);
  WriteLn(c);
  sl := TStringList.Create;
  o := sl;
  WriteLn(o is TStringList, ' ', o is TStrings, ' ', Assigned(o));
  (o as TStringList).Add('via as');
  WriteLn(TStringList(o)[0], ' ', sl.Count);
  FreeAndNil(sl);
  WriteLn(Assigned(sl), ' ', sl = nil);
end.
