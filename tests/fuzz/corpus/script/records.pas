program records;
{ Records: fields, nesting, value semantics of assignment and parameters. }
type
  TAddress = record
    Street: string;
    Zip: Integer;
  end;
  TPerson = record
    Name: string;
    Age: Integer;
    Address: TAddress;
    Tags: array[1..2] of string;
  end;

procedure Birthday(var p: TPerson);
begin
  p.Age := p.Age + 1;
end;

function Describe(p: TPerson): string;
begin
  p.Name := 'changed';
  Result := p.Address.Street + ' ' + IntToStr(p.Address.Zip);
end;

function MakePerson(const n: string; a: Integer): TPerson;
begin
  Result.Name := n;
  Result.Age := a;
  Result.Address.Zip := 12345;
end;

var
  a, b: TPerson;
begin
  a.Name := 'Anna';
  a.Age := 30;
  a.Address.Street := 'Storgatan 1';
  a.Address.Zip := 11122;
  a.Tags[1] := 'x';
  b := a;
  b.Name := 'Bertil';
  b.Address.Zip := 99999;
  b.Tags[1] := 'y';
  WriteLn(a.Name, ' ', a.Address.Zip, ' ', a.Tags[1]);
  WriteLn(b.Name, ' ', b.Address.Zip, ' ', b.Tags[1]);
  Birthday(a);
  WriteLn(a.Age);
  WriteLn(Describe(a), ' ', a.Name);
  b := MakePerson('Cecilia', 41);
  WriteLn(b.Name, ' ', b.Age, ' ', b.Address.Zip, ' [', b.Address.Street, ']');
end.
